// Floorplan formats (200-299) as entries of the record table: the model
// call of the layout form, a four-word record, a repeated named box with an
// attribute text, and a record with two levels of nested item lists.
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "dmint.h"

struct flp_mc flp_mc;
struct flp_fmt201 flp_fmt201;
struct flp_fmt202 flp_fmt202;
struct flp_fmt203 flp_fmt203;

namespace {

_DmFailure fail(int err, int format) { return _dmFormatFail(err, format); }

// The result of one record read under the common rule: the count, 0 at the
// end of the stream, -1 after the report of a count that differs.
int checked(int n, int expected, int format) {
    if (n == -1) return 0;
    return n == expected ? n : fail(DM_ERR_READ, format);
}

const _DmRecord mc_rec = _dmCallRecord(flp_mc);
const _DmRecord fmt201_rec = _dmWordsRecord(flp_fmt201);

const _DmRecord fmt202_rec = {
    "SDADDDDDDDD",
    11,
    {_dmField(flp_fmt202.name), _dmField(flp_fmt202.ival), _dmAttributeField(flp_fmt202.attribute),
     _dmField(flp_fmt202.xl), _dmField(flp_fmt202.xr), _dmField(flp_fmt202.yb),
     _dmField(flp_fmt202.yt), _dmField(flp_fmt202.dx), _dmField(flp_fmt202.nx),
     _dmField(flp_fmt202.dy), _dmField(flp_fmt202.ny)},
    &flp_fmt202.attribute};

// The head of format 203: the second and third coefficients are stored
// swapped.
const _DmRecord fmt203_rec = {
    "SDDDDDDD",
    8,
    {_dmField(flp_fmt203.name), _dmField(flp_fmt203.m[0]), _dmField(flp_fmt203.m[2]),
     _dmField(flp_fmt203.m[1]), _dmField(flp_fmt203.m[3]), _dmField(flp_fmt203.m[4]),
     _dmField(flp_fmt203.m[5]), _dmField(flp_fmt203.nitems)},
    nullptr};

void mc_steps() { _dmClearUnusedSteps(flp_mc); }
void fmt202_bbox() { _dmDeriveBbox(flp_fmt202); }
void fmt202_steps() { _dmClearUnusedSteps(flp_fmt202); }

// Format 203: the head, then each item followed by its sub-items.
int get_fmt203(FILE *fp, const _DmFormat &format, int number) {
    struct flp_fmt203 &r = flp_fmt203;
    int n = _dmReadRecords(fp, format, number);
    if (n <= 0) return n;
    r.items = nullptr;  // never the previous read's items
    if (r.nitems <= 0) return n;
    r.items = static_cast<flp_item *>(std::calloc(static_cast<std::size_t>(r.nitems), sizeof(flp_item)));
    if (!r.items) return fail(DM_ERR_NOCORE, number);
    for (int i = 0; i < r.nitems; ++i) {
        flp_item &item = r.items[i];
        n = checked(_dmUnpackList(fp, "SAD",
                                  {_dmTextField(item.name, sizeof item.name),
                                   _dmTextField(_dmAttributeBuffer, sizeof _dmAttributeBuffer),
                                   _dmIntField(item.nsub)}),
                    3, number);
        if (n <= 0) return n;
        item.attribute = _dmStrSave(_dmAttributeBuffer);
        if (item.nsub <= 0) continue;
        item.subs = static_cast<flp_subitem *>(
            std::calloc(static_cast<std::size_t>(item.nsub), sizeof(flp_subitem)));
        if (!item.subs) return fail(DM_ERR_NOCORE, number);
        for (int k = 0; k < item.nsub; ++k) {
            flp_subitem &sub = item.subs[k];
            n = checked(
                _dmUnpackList(fp, "SDSDD",
                              {_dmTextField(sub.name, sizeof sub.name), _dmIntField(sub.ival),
                               _dmTextField(sub.name2, sizeof sub.name2), _dmIntField(sub.ival2),
                               _dmIntField(sub.ival3)}),
                5, number);
            if (n <= 0) return n;
        }
    }
    return n;
}

bool put_items(FILE *fp) {
    struct flp_fmt203 &r = flp_fmt203;
    for (int i = 0; i < r.nitems; ++i) {
        flp_item &item = r.items[i];
        if (item.nsub > 0 && !item.subs) return false;
        if (!_dmPackList(fp, "S A D\n",
                         {_dmTextField(item.name, sizeof item.name), _dmTextField(item.attribute),
                          _dmIntField(item.nsub)}))
            return false;
        for (int k = 0; k < item.nsub; ++k) {
            flp_subitem &sub = item.subs[k];
            if (!_dmPackList(fp, "S D S D D\n",
                             {_dmTextField(sub.name, sizeof sub.name), _dmIntField(sub.ival),
                              _dmTextField(sub.name2, sizeof sub.name2), _dmIntField(sub.ival2),
                              _dmIntField(sub.ival3)}))
                return false;
        }
    }
    return true;
}

// Nothing is written of a record whose items are missing.
int put_fmt203(FILE *fp, const _DmFormat &format, int number) {
    if (flp_fmt203.nitems > 0 && !flp_fmt203.items) return fail(DM_ERR_WRITE, number);
    if (_dmWriteRecords(fp, format, number) != 0) return -1;
    return put_items(fp) ? 0 : fail(DM_ERR_WRITE, number);
}

constinit const _DmFormat floorplan_formats[] = {
    /* 200 FLP_MC */ {&mc_rec, nullptr, nullptr, mc_steps, nullptr, nullptr},
    /* 201 FLP_FMT201 */ {&fmt201_rec, nullptr, nullptr, nullptr, nullptr, nullptr},
    /* 202 FLP_FMT202 */ {&fmt202_rec, nullptr, fmt202_bbox, fmt202_steps, nullptr, nullptr},
    /* 203 FLP_FMT203 */ {&fmt203_rec, nullptr, nullptr, nullptr, get_fmt203, put_fmt203},
};

}  // namespace

const _DmFormat *_dmFloorplanFormat(int format) {
    constexpr int n = sizeof floorplan_formats / sizeof floorplan_formats[0];
    return format >= FLP_MC && format < FLP_MC + n ? &floorplan_formats[format - FLP_MC] : nullptr;
}
