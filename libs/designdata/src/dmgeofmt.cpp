// The layout formats as data: the global record of every format number, the
// stored records of each format with their fields in stored order, the
// derived fields; the range check and the format table of all three ranges
// shared by dmGetDesignData and dmPutDesignData.
#include "dmint.h"

// Each format number has one global record, filled by a read and taken from by a write; the tables
// below point into these globals, so a record holds only the last one read or set.
struct geo_info geo_info;
struct geo_box geo_box;
struct geo_mc geo_mc;
struct geo_fmt3 geo_fmt3;
struct geo_term geo_term;
struct geo_nor_head geo_nor_head;
struct geo_nor_point geo_nor_point;
struct geo_bxx geo_bxx;
struct geo_fmt8 geo_fmt8;
struct geo_fmt9 geo_fmt9;
struct geo_fmt10 geo_fmt10;
struct geo_tid geo_tid;
struct geo_info2 geo_info2;
struct geo_info3 geo_info3;
struct geo_nxx_head geo_nxx_head;
struct geo_nxx_point geo_nxx_point;
struct geo_spec geo_spec;
struct geo_fmt20 geo_fmt20;
struct geo_box_wh geo_box_wh;
struct geo_annotations geo_annotations;

namespace {

// Wraps _dmField so that each table entry below names its field as a reference into the global
// record itself.
template <class T>
constexpr _DmField f(T &field) {
    return _dmField(field);
}

// GEO_BOX_WH stores the width and the height in place of xr and yt.
int wh_width, wh_height;

// In each record the letter string, the count and the field list agree in length, here four
// letters, 4 and four fields; read_records compares the fields unpacked with count.
const _DmRecord info_rec = {
    "WWWW", 4, {f(geo_info.bxl), f(geo_info.bxr), f(geo_info.byb), f(geo_info.byt)}};

const _DmRecord box_rec = {"DDDDDDDDD",
                              9,
                              {f(geo_box.mask_no), f(geo_box.xl), f(geo_box.xr), f(geo_box.yb),
                               f(geo_box.yt), f(geo_box.dx), f(geo_box.nx), f(geo_box.dy),
                               f(geo_box.ny)}};

const _DmRecord mc_rec = _dmCallRecord(geo_mc);

const _DmRecord fmt3_rec = {"SD", 2, {f(geo_fmt3.name), f(geo_fmt3.ival)}};

const _DmRecord term_rec = {"SDDDDDDDDD",
                               10,
                               {f(geo_term.term_name), f(geo_term.mask_no), f(geo_term.xl),
                                f(geo_term.xr), f(geo_term.yb), f(geo_term.yt), f(geo_term.dx),
                                f(geo_term.nx), f(geo_term.dy), f(geo_term.ny)}};

// GEO_NOR_HEAD is split over two records read in turn: this head and nor_tail_rec, which nor_tail
// always adds, so a full read expects 7 + 8 = 15 fields.
const _DmRecord nor_head_rec = {
    "DDDDDDD",
    7,
    {f(geo_nor_head.mask_no), f(geo_nor_head.elem_type), f(geo_nor_head.no_xy),
     f(geo_nor_head.ival[0]), f(geo_nor_head.ival[1]), f(geo_nor_head.ival[2]),
     f(geo_nor_head.ival[3])}};
const _DmRecord nor_tail_rec = {
    "DDDDFDFD",
    8,
    {f(geo_nor_head.ival[4]), f(geo_nor_head.ival[5]), f(geo_nor_head.ival[6]),
     f(geo_nor_head.ival[7]), f(geo_nor_head.dx), f(geo_nor_head.nx), f(geo_nor_head.dy),
     f(geo_nor_head.ny)}};

const _DmRecord nor_point_rec = {"FF", 2, {f(geo_nor_point.x), f(geo_nor_point.y)}};

const _DmRecord bxx_rec = {"DDDDD",
                              5,
                              {f(geo_bxx.xl), f(geo_bxx.xr), f(geo_bxx.yb), f(geo_bxx.yt),
                               f(geo_bxx.term_no)}};

const _DmRecord fmt8_rec = {"DDDDD",
                               5,
                               {f(geo_fmt8.ival[0]), f(geo_fmt8.ival[1]), f(geo_fmt8.ival[2]),
                                f(geo_fmt8.ival[3]), f(geo_fmt8.ival[4])}};

const _DmRecord fmt9_rec = {"DCDDCDD",
                               7,
                               {f(geo_fmt9.val1), f(geo_fmt9.chr1), f(geo_fmt9.val2),
                                f(geo_fmt9.val3), f(geo_fmt9.chr2), f(geo_fmt9.val4),
                                f(geo_fmt9.val5)}};

const _DmRecord fmt10_rec = {"DD", 2, {f(geo_fmt10.ival[0]), f(geo_fmt10.ival[1])}};

const _DmRecord tid_rec = {"D", 1, {f(geo_tid.term_offset)}};
// Chosen after tid_rec has been unpacked, since read_records calls the second hook only after the
// first record: a term_offset of -1 expects 1 + 4 = 5 fields, any other 1 + 3 = 4.
const _DmRecord tid_instance_rec = {
    "SSDD", 4, {f(geo_tid.cell_name), f(geo_tid.inst_name), f(geo_tid.m_nx), f(geo_tid.m_ny)}};
const _DmRecord tid_terminal_rec = {
    "SDD", 3, {f(geo_tid.term_name), f(geo_tid.t_nx), f(geo_tid.t_ny)}};

const _DmRecord info2_rec = {"WW", 2, {f(geo_info2.nboxes), f(geo_info2.w2)}};

const _DmRecord info3_rec = {"WWWWW",
                                5,
                                {f(geo_info3.xl), f(geo_info3.xr), f(geo_info3.yb),
                                 f(geo_info3.yt), f(geo_info3.samples)}};

const _DmRecord nxx_head_rec = {"DD", 2, {f(geo_nxx_head.elem_type), f(geo_nxx_head.no_xy)}};
// Added only for a circle, whose elem_type the head has just read: a circle expects 2 + 6 = 8
// fields, any other element 2.
const _DmRecord nxx_arc_rec = {"FFFFFF",
                                  6,
                                  {f(geo_nxx_head.cx), f(geo_nxx_head.cy), f(geo_nxx_head.r_out),
                                   f(geo_nxx_head.r_in), f(geo_nxx_head.a_start),
                                   f(geo_nxx_head.a_stop)}};

const _DmRecord nxx_point_rec = {"FF", 2, {f(geo_nxx_point.x), f(geo_nxx_point.y)}};

const _DmRecord spec_rec = {"SDDDDS",
                               6,
                               {f(geo_spec.layer), f(geo_spec.xl), f(geo_spec.xr), f(geo_spec.yb),
                                f(geo_spec.yt), f(geo_spec.name)}};

const _DmRecord fmt20_rec = {"DDDDDDD",
                                7,
                                {f(geo_fmt20.ival[0]), f(geo_fmt20.ival[1]), f(geo_fmt20.ival[2]),
                                 f(geo_fmt20.ival[3]), f(geo_fmt20.ival[4]), f(geo_fmt20.ival[5]),
                                 f(geo_fmt20.ival[6])}};

// The last two fields go to wh_width and wh_height, not to geo_box_wh, so xr and yt are set only
// by wh_corners after a read.
const _DmRecord box_wh_rec = {
    "DDDD", 4, {f(geo_box_wh.xl), f(geo_box_wh.yb), f(wh_width), f(wh_height)}};

const _DmRecord *nor_tail() { return &nor_tail_rec; }
// GEO_TID: the instance variant for a term_offset of -1, else the terminal one.
const _DmRecord *tid_variant() {
    // The test reads geo_tid.term_offset as tid_rec left it, so this hook is correct only after
    // the first record is unpacked.
    return geo_tid.term_offset == -1 ? &tid_instance_rec : &tid_terminal_rec;
}
// GEO_NXX_HEAD: the six reals of a circle element only.
const _DmRecord *nxx_arc() { return geo_nxx_head.elem_type == GEO_ELEM_CIRCLE ? &nxx_arc_rec : nullptr; }

// After-read hooks derive fields that are not stored, through the helpers of dmint.h.
void box_bbox() { _dmDeriveBbox(geo_box); }
void term_bbox() { _dmDeriveBbox(geo_term); }
void box_steps() { _dmClearUnusedSteps(geo_box); }
void mc_steps() { _dmClearUnusedSteps(geo_mc); }
void term_steps() { _dmClearUnusedSteps(geo_term); }
void wh_corners() {
    // From the stored origin and extent: xl 10 with width 15 gives xr 25.
    geo_box_wh.xr = _dmWrapAdd(geo_box_wh.xl, wh_width);
    geo_box_wh.yt = _dmWrapAdd(geo_box_wh.yb, wh_height);
}
void wh_extent() {
    // The inverse of wh_corners before a write: xr 25 and xl 10 give width 15, which box_wh_rec
    // then stores.
    wh_width = _dmWrapSub(geo_box_wh.xr, geo_box_wh.xl);
    wh_height = _dmWrapSub(geo_box_wh.yt, geo_box_wh.yb);
}

// GEO_BOX and GEO_BXX, the records of the expanders, are written from the
// runs of their fields in place: mask_no to yt and dx to ny of the box,
// xl to term_no of the output box, the fields of box_rec and bxx_rec.
static_assert(offsetof(struct geo_box, yt) == offsetof(struct geo_box, mask_no) + 4 * sizeof(int) &&
              offsetof(struct geo_box, ny) == offsetof(struct geo_box, dx) + 3 * sizeof(int) &&
              offsetof(struct geo_bxx, term_no) == offsetof(struct geo_bxx, xl) + 4 * sizeof(int));
// Clears the unused steps itself, then writes the run of 5 ints from mask_no and the run of 4 from
// dx that the static_assert checks; a nonzero result from _dmPackIntRuns is reported as
// DM_ERR_WRITE for this number, else 0.
int put_box(FILE *fp, const _DmFormat &, int number) {
    box_steps();
    return _dmPackIntRuns<5, 4>(fp, &geo_box.mask_no, &geo_box.dx) ? _dmFormatFail(DM_ERR_WRITE, number) : 0;
}
int put_bxx(FILE *fp, const _DmFormat &, int number) {
    // One run of 5 ints, xl to term_no, and no second run.
    return _dmPackIntRuns<5, 0>(fp, &geo_bxx.xl, nullptr) ? _dmFormatFail(DM_ERR_WRITE, number) : 0;
}

// GEO_ANNOTATIONS has no record: these hooks do the whole read or write and ignore the format and
// its number.
int get_annotation(FILE *fp, const _DmFormat &, int) { return _dmGetAnnotation(fp); }
int put_annotation(FILE *fp, const _DmFormat &, int) { return _dmPutAnnotation(fp); }

// Indexed by format number; the slots are the first record, the hook giving the second, the
// after-read hook, the hook before a write, and the get and put that replace the record reader;
// missing slots are null. Entries 16 to 18 have neither a record nor a get, so they count as
// unknown.
constinit const _DmFormat layout_formats[] = {
    /* 0 GEO_INFO */ {&info_rec, nullptr, nullptr, nullptr},
    /* 1 GEO_BOX */ {&box_rec, nullptr, box_bbox, nullptr, nullptr, put_box},
    /* 2 GEO_MC */ {&mc_rec, nullptr, nullptr, mc_steps},
    /* 3 GEO_FMT3 */ {&fmt3_rec, nullptr, nullptr, nullptr},
    /* 4 GEO_TERM */ {&term_rec, nullptr, term_bbox, term_steps},
    /* 5 GEO_NOR_HEAD */ {&nor_head_rec, nor_tail, nullptr, nullptr},
    /* 6 GEO_NOR_POINT */ {&nor_point_rec, nullptr, nullptr, nullptr},
    /* 7 GEO_BXX */ {&bxx_rec, nullptr, nullptr, nullptr, nullptr, put_bxx},
    /* 8 GEO_FMT8 */ {&fmt8_rec, nullptr, nullptr, nullptr},
    /* 9 GEO_FMT9 */ {&fmt9_rec, nullptr, nullptr, nullptr},
    /* 10 GEO_FMT10 */ {&fmt10_rec, nullptr, nullptr, nullptr},
    /* 11 GEO_TID */ {&tid_rec, tid_variant, nullptr, nullptr},
    /* 12 GEO_INFO2 */ {&info2_rec, nullptr, nullptr, nullptr},
    /* 13 GEO_INFO3 */ {&info3_rec, nullptr, nullptr, nullptr},
    /* 14 GEO_NXX_HEAD */ {&nxx_head_rec, nxx_arc, nullptr, nullptr},
    /* 15 GEO_NXX_POINT */ {&nxx_point_rec, nullptr, nullptr, nullptr},
    /* 16 */ {nullptr, nullptr, nullptr, nullptr},
    /* 17 */ {nullptr, nullptr, nullptr, nullptr},
    /* 18 */ {nullptr, nullptr, nullptr, nullptr},
    /* 19 GEO_SPEC */ {&spec_rec, nullptr, nullptr, nullptr},
    /* 20 GEO_FMT20 */ {&fmt20_rec, nullptr, nullptr, nullptr},
    /* 21 GEO_BOX_WH */ {&box_wh_rec, nullptr, wh_corners, wh_extent},
    /* 22 GEO_ANNOTATIONS */ {nullptr, nullptr, nullptr, nullptr, get_annotation, put_annotation},
};

}  // namespace

// Gives null for a number outside 0 to 22 or an empty entry, so 16 yields null while 22, having
// only get, is returned.
const _DmFormat *_dmLayoutFormat(int format) {
    constexpr int n = sizeof layout_formats / sizeof layout_formats[0];
    if (format < 0 || format >= n) return nullptr;
    const _DmFormat &f = layout_formats[format];
    return f.first || f.get ? &f : nullptr;
}

// The formats of all three ranges by number, looked up once per record.
const _DmFormat *const *_dmFormatTable() {
    // Static, so the pointer returned outlives the call; every call refills all 300 entries by
    // hundreds: 0 to 99 layout, 100 to 199 circuit, 200 to 299 floorplan. Layout numbers 23 to 99
    // stay null.
    static const _DmFormat *table[300];
    for (int f = 0; f < 300; ++f) {
        switch (f / 100) {
        case 0: table[f] = _dmLayoutFormat(f); break;
        case 1: table[f] = _dmCircuitFormat(f); break;
        default: table[f] = _dmFloorplanFormat(f); break;
        }
    }
    return table;
}

// Names the caller and the number in the failure text, for example "dmGetDesignData: 42", and
// gives what _dmFail gives.
int _dmBadFormatNumber(const char *fn, int format) {
    char text[64];
    _dmSprintf(text, "%s: %d", fn, format);
    return _dmFail(DM_ERR_BADFORMAT, text);
}

_DmFailure _dmFormatFail(int err, int format) {
    // The family is picked by hundreds, so 215 reports "flp_fmt = 215"; the number must lie in 0
    // to 299 to index one of the three names.
    static const char *const families[] = {"geo_fmt", "cir_fmt", "flp_fmt"};
    char text[32];
    _dmSprintf(text, "%s = %d", families[format / 100], format);
    return _dmFail(err, text);
}
