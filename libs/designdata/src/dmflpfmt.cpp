// Floorplan formats (200-299): the model call of the layout form, a
// four-word record, a repeated named box with an attribute text, and a
// record with two levels of nested item lists.
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "dmint.h"

struct flp_mc flp_mc;
struct flp_fmt201 flp_fmt201;
struct flp_fmt202 flp_fmt202;
struct flp_fmt203 flp_fmt203;

namespace {

_DmFailure fail(int err, int format) { return _dmFormatFail(err, "flp_fmt", format); }

// The result of one record read under the common rule: the count, 0 at the
// end of the stream, -1 after the report of a count that differs.
int checked(int n, int expected, int format) {
    if (n == -1) return 0;
    return n == expected ? n : fail(DM_ERR_READ, format);
}

int get_mc(FILE *fp) {
    struct flp_mc &r = flp_mc;
    return checked(
        _dmUnpackList(fp, "SDDDDSDDDDDDDDDDD",
                      {_dmTextField(r.inst_name, sizeof r.inst_name), _dmIntField(r.bxl),
                       _dmIntField(r.bxr), _dmIntField(r.byb), _dmIntField(r.byt),
                       _dmTextField(r.cell_name, sizeof r.cell_name), _dmIntField(r.imported),
                       _dmIntField(r.mtx[0]), _dmIntField(r.mtx[1]), _dmIntField(r.mtx[2]),
                       _dmIntField(r.mtx[3]), _dmIntField(r.mtx[4]), _dmIntField(r.mtx[5]),
                       _dmIntField(r.dx), _dmIntField(r.nx), _dmIntField(r.dy), _dmIntField(r.ny)}),
        17, FLP_MC);
}

bool put_mc(FILE *fp) {
    struct flp_mc &r = flp_mc;
    _dmClearUnusedSteps(r);
    return _dmPackList(
        fp, "S D D D D S D D D D D D D D D D D\n",
        {_dmTextField(r.inst_name, sizeof r.inst_name), _dmIntField(r.bxl), _dmIntField(r.bxr),
         _dmIntField(r.byb), _dmIntField(r.byt), _dmTextField(r.cell_name, sizeof r.cell_name),
         _dmIntField(r.imported), _dmIntField(r.mtx[0]), _dmIntField(r.mtx[1]),
         _dmIntField(r.mtx[2]), _dmIntField(r.mtx[3]), _dmIntField(r.mtx[4]), _dmIntField(r.mtx[5]),
         _dmIntField(r.dx), _dmIntField(r.nx), _dmIntField(r.dy), _dmIntField(r.ny)});
}

int get_fmt202(FILE *fp) {
    struct flp_fmt202 &r = flp_fmt202;
    int n = checked(
        _dmUnpackList(fp, "SDADDDDDDDD",
                      {_dmTextField(r.name, sizeof r.name), _dmIntField(r.ival),
                       _dmTextField(_dmAttributeBuffer, sizeof _dmAttributeBuffer),
                       _dmIntField(r.xl), _dmIntField(r.xr), _dmIntField(r.yb), _dmIntField(r.yt),
                       _dmIntField(r.dx), _dmIntField(r.nx), _dmIntField(r.dy), _dmIntField(r.ny)}),
        11, FLP_FMT202);
    if (n <= 0) return n;
    r.attribute = _dmStrSave(_dmAttributeBuffer);
    _dmDeriveBbox(r);
    return n;
}

bool put_fmt202(FILE *fp) {
    struct flp_fmt202 &r = flp_fmt202;
    _dmClearUnusedSteps(r);
    return _dmPackList(
        fp, "S D A D D D D D D D D",
        {_dmTextField(r.name, sizeof r.name), _dmIntField(r.ival), _dmTextField(r.attribute),
         _dmIntField(r.xl), _dmIntField(r.xr), _dmIntField(r.yb), _dmIntField(r.yt),
         _dmIntField(r.dx), _dmIntField(r.nx), _dmIntField(r.dy), _dmIntField(r.ny)});
}

// Format 203: the head, then each item followed by its sub-items. The
// second and third coefficients are stored swapped.
int get_fmt203(FILE *fp) {
    struct flp_fmt203 &r = flp_fmt203;
    int n =
        checked(_dmUnpackList(fp, "SDDDDDDD",
                              {_dmTextField(r.name, sizeof r.name), _dmIntField(r.m[0]),
                               _dmIntField(r.m[2]), _dmIntField(r.m[1]), _dmIntField(r.m[3]),
                               _dmIntField(r.m[4]), _dmIntField(r.m[5]), _dmIntField(r.nitems)}),
                8, FLP_FMT203);
    if (n <= 0) return n;
    r.items = nullptr;  // never the previous read's items
    if (r.nitems <= 0) return n;
    r.items = static_cast<flp_item *>(std::calloc(static_cast<std::size_t>(r.nitems), sizeof(flp_item)));
    if (!r.items) return fail(DM_ERR_NOCORE, FLP_FMT203);
    for (int i = 0; i < r.nitems; ++i) {
        flp_item &item = r.items[i];
        n = checked(_dmUnpackList(fp, "SAD",
                                  {_dmTextField(item.name, sizeof item.name),
                                   _dmTextField(_dmAttributeBuffer, sizeof _dmAttributeBuffer),
                                   _dmIntField(item.nsub)}),
                    3, FLP_FMT203);
        if (n <= 0) return n;
        item.attribute = _dmStrSave(_dmAttributeBuffer);
        if (item.nsub <= 0) continue;
        item.subs = static_cast<flp_subitem *>(
            std::calloc(static_cast<std::size_t>(item.nsub), sizeof(flp_subitem)));
        if (!item.subs) return fail(DM_ERR_NOCORE, FLP_FMT203);
        for (int k = 0; k < item.nsub; ++k) {
            flp_subitem &sub = item.subs[k];
            n = checked(
                _dmUnpackList(fp, "SDSDD",
                              {_dmTextField(sub.name, sizeof sub.name), _dmIntField(sub.ival),
                               _dmTextField(sub.name2, sizeof sub.name2), _dmIntField(sub.ival2),
                               _dmIntField(sub.ival3)}),
                5, FLP_FMT203);
            if (n <= 0) return n;
        }
    }
    return n;
}

bool put_fmt203(FILE *fp) {
    struct flp_fmt203 &r = flp_fmt203;
    if (r.nitems > 0 && !r.items) return false;
    if (!_dmPackList(fp, "S D D D D D D D\n",
                     {_dmTextField(r.name, sizeof r.name), _dmIntField(r.m[0]), _dmIntField(r.m[2]),
                      _dmIntField(r.m[1]), _dmIntField(r.m[3]), _dmIntField(r.m[4]),
                      _dmIntField(r.m[5]), _dmIntField(r.nitems)}))
        return false;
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

}  // namespace

int _dmGetFloorplanData(DmStreamKey *skey, int format) {
    FILE *fp = skey->fp;
    switch (format) {
    case FLP_MC: return get_mc(fp);
    case FLP_FMT201: {
        struct flp_fmt201 &r = flp_fmt201;
        return checked(_dmUnpackList(fp, "WWWW",
                                     {_dmIntField(r.w1), _dmIntField(r.w2), _dmIntField(r.w3),
                                      _dmIntField(r.w4)}),
                       4, format);
    }
    case FLP_FMT202: return get_fmt202(fp);
    case FLP_FMT203: return get_fmt203(fp);
    default: return _dmFail(DM_ERR_BADFORMAT, "dmGetDesignData");
    }
}

int _dmPutFloorplanData(DmStreamKey *skey, int format) {
    FILE *fp = skey->fp;
    bool written;
    switch (format) {
    case FLP_MC: written = put_mc(fp); break;
    case FLP_FMT201: {
        struct flp_fmt201 &r = flp_fmt201;
        written = _dmPackList(
            fp, "WWWW\n",
            {_dmIntField(r.w1), _dmIntField(r.w2), _dmIntField(r.w3), _dmIntField(r.w4)});
        break;
    }
    case FLP_FMT202: written = put_fmt202(fp); break;
    case FLP_FMT203: written = put_fmt203(fp); break;
    default: return _dmFail(DM_ERR_BADFORMAT, "dmPutDesignData");
    }
    return written ? 0 : fail(DM_ERR_WRITE, format);
}
