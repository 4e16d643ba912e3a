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

// The attribute texts' reading buffer, as for the circuit formats.
char attribute_buffer[256];

_DmFailure flp_fail(int err, int format) {
    char text[32];
    _dmSprintf(text, "flp_fmt = %d", format);
    return _dmFail(err, text);
}

_DmField text_field(char *buf, std::size_t size) { return {buf, size}; }
_DmField text_field(const char *text) {
    return {const_cast<char *>(text), text ? std::strlen(text) + 1 : 0};
}
_DmField int_field(int &value) { return {&value, 0}; }

int unpack(FILE *fp, const char *letters, std::initializer_list<_DmField> fields) {
    return _dmUnpackFields(fp, letters, fields.begin());
}

bool pack(FILE *fp, const char *letters, std::initializer_list<_DmField> fields) {
    return _dmPackFields(fp, letters, fields.begin()) == 0;
}

// The result of one record read under the common rule: the count, 0 at the
// end of the stream, -1 after the report of a count that differs.
int checked(int n, int expected, int format) {
    if (n == -1) return 0;
    return n == expected ? n : flp_fail(DM_ERR_READ, format);
}

int get_mc(FILE *fp) {
    struct flp_mc &r = flp_mc;
    return checked(unpack(fp, "SDDDDSDDDDDDDDDDD",
                          {text_field(r.inst_name, sizeof r.inst_name), int_field(r.bxl),
                           int_field(r.bxr), int_field(r.byb), int_field(r.byt),
                           text_field(r.cell_name, sizeof r.cell_name), int_field(r.imported),
                           int_field(r.mtx[0]), int_field(r.mtx[1]), int_field(r.mtx[2]),
                           int_field(r.mtx[3]), int_field(r.mtx[4]), int_field(r.mtx[5]),
                           int_field(r.dx), int_field(r.nx), int_field(r.dy), int_field(r.ny)}),
                   17, FLP_MC);
}

bool put_mc(FILE *fp) {
    struct flp_mc &r = flp_mc;
    _dmClearUnusedSteps(r);
    return pack(fp, "S D D D D S D D D D D D D D D D D\n",
                {text_field(r.inst_name, sizeof r.inst_name), int_field(r.bxl), int_field(r.bxr),
                 int_field(r.byb), int_field(r.byt), text_field(r.cell_name, sizeof r.cell_name),
                 int_field(r.imported), int_field(r.mtx[0]), int_field(r.mtx[1]),
                 int_field(r.mtx[2]), int_field(r.mtx[3]), int_field(r.mtx[4]),
                 int_field(r.mtx[5]), int_field(r.dx), int_field(r.nx), int_field(r.dy),
                 int_field(r.ny)});
}

int get_fmt202(FILE *fp) {
    struct flp_fmt202 &r = flp_fmt202;
    int n = checked(unpack(fp, "SDADDDDDDDD",
                           {text_field(r.name, sizeof r.name), int_field(r.ival),
                            text_field(attribute_buffer, sizeof attribute_buffer), int_field(r.xl),
                            int_field(r.xr), int_field(r.yb), int_field(r.yt), int_field(r.dx),
                            int_field(r.nx), int_field(r.dy), int_field(r.ny)}),
                    11, FLP_FMT202);
    if (n <= 0) return n;
    r.attribute = _dmStrSave(attribute_buffer);
    _dmDeriveBbox(r);
    return n;
}

bool put_fmt202(FILE *fp) {
    struct flp_fmt202 &r = flp_fmt202;
    _dmClearUnusedSteps(r);
    return pack(fp, "S D A D D D D D D D D",
                {text_field(r.name, sizeof r.name), int_field(r.ival), text_field(r.attribute),
                 int_field(r.xl), int_field(r.xr), int_field(r.yb), int_field(r.yt),
                 int_field(r.dx), int_field(r.nx), int_field(r.dy), int_field(r.ny)});
}

// Format 203: the head, then each item followed by its sub-items. The
// second and third coefficients are stored swapped.
int get_fmt203(FILE *fp) {
    struct flp_fmt203 &r = flp_fmt203;
    int n = checked(unpack(fp, "SDDDDDDD",
                           {text_field(r.name, sizeof r.name), int_field(r.m[0]), int_field(r.m[2]),
                            int_field(r.m[1]), int_field(r.m[3]), int_field(r.m[4]),
                            int_field(r.m[5]), int_field(r.nitems)}),
                    8, FLP_FMT203);
    if (n <= 0) return n;
    r.items = nullptr;  // never the previous read's items
    if (r.nitems <= 0) return n;
    r.items = static_cast<flp_item *>(std::calloc(static_cast<std::size_t>(r.nitems), sizeof(flp_item)));
    if (!r.items) return flp_fail(DM_ERR_NOCORE, FLP_FMT203);
    for (int i = 0; i < r.nitems; ++i) {
        flp_item &item = r.items[i];
        n = checked(unpack(fp, "SAD",
                           {text_field(item.name, sizeof item.name),
                            text_field(attribute_buffer, sizeof attribute_buffer),
                            int_field(item.nsub)}),
                    3, FLP_FMT203);
        if (n <= 0) return n;
        item.attribute = _dmStrSave(attribute_buffer);
        if (item.nsub <= 0) continue;
        item.subs = static_cast<flp_subitem *>(
            std::calloc(static_cast<std::size_t>(item.nsub), sizeof(flp_subitem)));
        if (!item.subs) return flp_fail(DM_ERR_NOCORE, FLP_FMT203);
        for (int k = 0; k < item.nsub; ++k) {
            flp_subitem &sub = item.subs[k];
            n = checked(unpack(fp, "SDSDD",
                               {text_field(sub.name, sizeof sub.name), int_field(sub.ival),
                                text_field(sub.name2, sizeof sub.name2), int_field(sub.ival2),
                                int_field(sub.ival3)}),
                        5, FLP_FMT203);
            if (n <= 0) return n;
        }
    }
    return n;
}

bool put_fmt203(FILE *fp) {
    struct flp_fmt203 &r = flp_fmt203;
    if (r.nitems > 0 && !r.items) return false;
    if (!pack(fp, "S D D D D D D D\n",
              {text_field(r.name, sizeof r.name), int_field(r.m[0]), int_field(r.m[2]),
               int_field(r.m[1]), int_field(r.m[3]), int_field(r.m[4]), int_field(r.m[5]),
               int_field(r.nitems)}))
        return false;
    for (int i = 0; i < r.nitems; ++i) {
        flp_item &item = r.items[i];
        if (item.nsub > 0 && !item.subs) return false;
        if (!pack(fp, "S A D\n",
                  {text_field(item.name, sizeof item.name), text_field(item.attribute),
                   int_field(item.nsub)}))
            return false;
        for (int k = 0; k < item.nsub; ++k) {
            flp_subitem &sub = item.subs[k];
            if (!pack(fp, "S D S D D\n",
                      {text_field(sub.name, sizeof sub.name), int_field(sub.ival),
                       text_field(sub.name2, sizeof sub.name2), int_field(sub.ival2),
                       int_field(sub.ival3)}))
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
        return checked(unpack(fp, "WWWW", {int_field(r.w1), int_field(r.w2), int_field(r.w3),
                                            int_field(r.w4)}),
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
        written = pack(fp, "WWWW\n",
                       {int_field(r.w1), int_field(r.w2), int_field(r.w3), int_field(r.w4)});
        break;
    }
    case FLP_FMT202: written = put_fmt202(fp); break;
    case FLP_FMT203: written = put_fmt203(fp); break;
    default: return _dmFail(DM_ERR_BADFORMAT, "dmPutDesignData");
    }
    return written ? 0 : flp_fail(DM_ERR_WRITE, format);
}
