// Records as text: the value forms, the line of one record, the names of
// the formats, the mask names, and one reader per format that reads the
// next record (with the records that belong to it: points after a polygon
// header, the tree of a net or a floorplan record) and prints it.
#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "okvdump.h"

namespace okvdump {

// --------------------------------------------------------------- values

std::string quote(std::string_view text, char delimiter) {
    std::string out(1, delimiter);
    for (const char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == '\\' || c == static_cast<unsigned char>(delimiter)) {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            const char octal[] = {'\\', static_cast<char>('0' + (c >> 6)), static_cast<char>('0' + ((c >> 3) & 7)),
                                  static_cast<char>('0' + (c & 7))};
            out.append(octal, sizeof octal);
        }
    }
    out += delimiter;
    return out;
}

std::string real_text(double v) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

Line::Line(const char *record, int depth) : formed_(true), text_(2 * static_cast<std::size_t>(depth), ' ') {
    text_ += record;
}

Line &Line::field(const char *name) {
    text_ += ' ';
    text_ += name;
    text_ += '=';
    return *this;
}

Line &Line::num(const char *name, long long v) {
    if (formed_) field(name).text_ += std::to_string(v);
    return *this;
}

Line &Line::real(const char *name, double v) {
    if (formed_) field(name).text_ += real_text(v);
    return *this;
}

Line &Line::text(const char *name, const char *v) { return text(name, std::string_view(v ? v : "")); }

Line &Line::text(const char *name, std::string_view v) {
    if (formed_) field(name).text_ += quote(v);
    return *this;
}

Line &Line::chr(const char *name, char v) {
    if (formed_) field(name).text_ += quote(std::string_view(&v, 1), '\'');
    return *this;
}

Line &Line::ints(const char *name, const int *v, long long n) {
    if (!formed_) return *this;
    field(name).text_ += '{';
    for (long long i = 0; v && i < n; ++i) {
        if (i) text_ += ',';
        text_ += std::to_string(v[i]);
    }
    text_ += '}';
    return *this;
}

Line &Line::mask(const char *name, long long v) {
    if (!formed_) return *this;
    num(name, v);
    if (const std::string m = mask_name(v); !m.empty()) text_ += " (" + m + ")";
    return *this;
}

Line &Line::label(const std::string &text) {
    if (formed_ && !text.empty()) text_ += " (" + text + ")";
    return *this;
}

Line &Line::hex(const char *name, const char *bytes, int n) {
    static const char digits[] = "0123456789abcdef";
    if (!formed_) return *this;
    field(name);
    for (int i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        text_ += digits[c >> 4];
        text_ += digits[c & 15];
    }
    return *this;
}

// ----------------------------------------------------------- mask names

const DmProcessData *mask_table = nullptr;

std::string mask_name(long long mask) {
    if (!mask_table || mask < 0 || mask >= mask_table->nomasks) return "";
    // The name escaped as a quoted text is, without its quotes.
    const std::string q = quote(mask_table->mask_name[mask]);
    return q.substr(1, q.size() - 2);
}

std::string slot_name(long slot) {
    if (!mask_table || slot < 0) return "";
    if (slot < mask_table->nomasks) return mask_name(slot);
    long terminal = slot - mask_table->nomasks;
    for (int m = 0; m < mask_table->nomasks; ++m)
        if (mask_table->mask_kind[m] == 1 && terminal-- == 0) return mask_name(m) + " terminals";
    return "";
}

// -------------------------------------------------------------- formats

const std::vector<FormatName> format_names = {
    {TEXT_LINES, "text"},
    {GEO_INFO, "GEO_INFO"},         {GEO_BOX, "GEO_BOX"},
    {GEO_MC, "GEO_MC"},             {GEO_FMT3, "GEO_FMT3"},
    {GEO_TERM, "GEO_TERM"},         {GEO_NOR_HEAD, "GEO_NOR_HEAD"},
    {GEO_NOR_POINT, "GEO_NOR_POINT"}, {GEO_BXX, "GEO_BXX"},
    {GEO_FMT8, "GEO_FMT8"},         {GEO_FMT9, "GEO_FMT9"},
    {GEO_FMT10, "GEO_FMT10"},       {GEO_TID, "GEO_TID"},
    {GEO_INFO2, "GEO_INFO2"},       {GEO_INFO3, "GEO_INFO3"},
    {GEO_NXX_HEAD, "GEO_NXX_HEAD"}, {GEO_NXX_POINT, "GEO_NXX_POINT"},
    {GEO_SPEC, "GEO_SPEC"},         {GEO_FMT20, "GEO_FMT20"},
    {GEO_BOX_WH, "GEO_BOX_WH"},     {GEO_ANNOTATIONS, "GEO_ANNOTATIONS"},
    {CIR_MC, "CIR_MC"},             {CIR_FMT101, "CIR_FMT101"},
    {CIR_NET, "CIR_NET"},           {CIR_RAW103, "CIR_RAW103"},
    {CIR_FMT104, "CIR_FMT104"},     {CIR_RAW105, "CIR_RAW105"},
    {CIR_RAW106, "CIR_RAW106"},     {CIR_FMT107, "CIR_FMT107"},
    {CIR_NET_HEAD, "CIR_NET_HEAD"},
    {FLP_MC, "FLP_MC"},             {FLP_FMT201, "FLP_FMT201"},
    {FLP_FMT202, "FLP_FMT202"},     {FLP_FMT203, "FLP_FMT203"},
};

int format_by_name(const std::string &text) {
    for (const FormatName &f : format_names)
        if (text == f.name || (f.number >= 0 && text == std::to_string(f.number))) return f.number;
    return UNKNOWN_FORMAT;
}

const char *format_name(int format) {
    for (const FormatName &f : format_names)
        if (f.number == format) return f.name;
    return "?";
}

namespace {

using Out = RecordLines;

// Whether the stream is at its end: the next byte is taken and put back,
// from the file's buffer, so that no call reaches the system per record.
bool at_end(FILE *fp) {
    const int c = std::getc(fp);
    if (c == EOF) return true;
    std::ungetc(c, fp);
    return false;
}

// One record of format from the stream into its global record: false at
// the end of the stream and on a failed read (which the hook reported).
bool get(DmStreamKey *s, int format) { return dmGetDesignData(s, format) > 0; }

struct Point {
    double x, y;
};

// Reads point i of the count that follow a polygon header; false, after a
// report, when the stream holds fewer.
bool read_point(DmStreamKey *s, int format, int i, int count, Point &p) {
    if (!get(s, format)) {
        if (!failed)
            report(current_path + ": a header of " + std::to_string(count) + " points is followed by " +
                   std::to_string(i));
        return false;
    }
    p = format == GEO_NOR_POINT ? Point{geo_nor_point.x, geo_nor_point.y} : Point{geo_nxx_point.x, geo_nxx_point.y};
    return true;
}

// The line of a point, below its header (depth 1) or a record of its own.
void add_point(const Point &p, int format, Out &out, int depth = 1) {
    out.add(out.line(format == GEO_NOR_POINT ? "geo_nor_point" : "geo_nxx_point", depth).real("x", p.x).real("y", p.y));
}

// Reads the points of a polygon header from point `from` on, adding each
// point's line below the header as it is read: a polygon of any length
// takes no more memory than one point. False, after a report, when the
// stream holds fewer.
bool add_points(DmStreamKey *s, int format, int from, int count, Out &out) {
    Point p;
    for (int i = from; i < count; ++i) {
        if (!read_point(s, format, i, count, p)) return false;
        add_point(p, format, out);
    }
    return true;
}

// A circle element of "nor" (type 3) as trovask writes the header of its
// copy in "%s_nxx" at an unturned placement, from the first n of its points
// (at most four, read ahead): the centre of the first record, the outer
// and inner radius of the second, and the angles of the fourth, a stop of
// 0 meaning 360; without a fourth record, or for an arc of 360 degrees, a
// full circle, 0 and 0. Nothing is checked: an element that trovask
// refuses is shown all the same.
void note_circle(int no_xy, const Point *p, int n, Out &out) {
    if (n < 2 || !out.forms_texts()) return;
    double start = 0, stop = 0;
    if (no_xy > 3 && n > 3) {
        start = p[3].x;
        stop = p[3].y == 0 ? 360 : p[3].y;
        const double from = start > stop ? start - 360 : start;
        if (stop - from == 360) start = stop = 0;
    }
    Line line("# circle", 1);
    line.real("cx", p[0].x).real("cy", p[0].y).real("r_out", p[1].x).real("r_in", p[1].y).real("a_start", start)
        .real("a_stop", stop);
    out.note(line);
}

// ------------------------------------------------------ layout formats

bool read_geo(DmStreamKey *s, int f, Out &out, long index) {
    if (!get(s, f)) return false;
    switch (f) {
    case GEO_INFO: {
        const auto &r = geo_info;
        out.add(out.line("geo_info").num("bxl", r.bxl).num("bxr", r.bxr).num("byb", r.byb).num("byt", r.byt));
        return true;
    }
    case GEO_BOX: {
        const auto &r = geo_box;
        out.add(out.line("geo_box").mask("mask_no", r.mask_no).num("xl", r.xl).num("xr", r.xr).num("yb", r.yb)
                    .num("yt", r.yt).num("bxl", r.bxl).num("bxr", r.bxr).num("byb", r.byb).num("byt", r.byt)
                    .num("dx", r.dx).num("nx", r.nx).num("dy", r.dy).num("ny", r.ny));
        return true;
    }
    case GEO_MC: {
        const auto &r = geo_mc;
        out.add(out.line("geo_mc").text("inst_name", r.inst_name).text("cell_name", r.cell_name)
                    .num("imported", r.imported).ints("mtx", r.mtx, 6).num("bxl", r.bxl).num("bxr", r.bxr)
                    .num("byb", r.byb).num("byt", r.byt).num("dx", r.dx).num("nx", r.nx).num("dy", r.dy)
                    .num("ny", r.ny));
        return true;
    }
    case GEO_FMT3:
        out.add(out.line("geo_fmt3").text("name", geo_fmt3.name).num("ival", geo_fmt3.ival));
        return true;
    case GEO_TERM: {
        const auto &r = geo_term;
        out.add(out.line("geo_term").text("term_name", r.term_name).mask("mask_no", r.mask_no).num("xl", r.xl)
                    .num("xr", r.xr).num("yb", r.yb).num("yt", r.yt).num("bxl", r.bxl).num("bxr", r.bxr)
                    .num("byb", r.byb).num("byt", r.byt).num("dx", r.dx).num("nx", r.nx).num("dy", r.dy)
                    .num("ny", r.ny));
        return true;
    }
    case GEO_NOR_HEAD: {
        // A circle is shown decoded before its points, as the header of its
        // polygon is: the four points it is decoded from are read first.
        const auto &r = geo_nor_head;
        Point ahead[4];
        const int wanted = r.elem_type == GEO_ELEM_CIRCLE ? std::clamp(r.no_xy, 0, 4) : 0;
        int n = 0;
        while (n < wanted && read_point(s, GEO_NOR_POINT, n, r.no_xy, ahead[n])) ++n;
        out.add(out.line("geo_nor_head").mask("mask_no", r.mask_no).num("elem_type", r.elem_type)
                    .num("no_xy", r.no_xy).ints("ival", r.ival, 8).num("nx", r.nx).num("ny", r.ny)
                    .real("dx", r.dx).real("dy", r.dy));
        if (r.elem_type == GEO_ELEM_CIRCLE) note_circle(r.no_xy, ahead, n, out);
        for (int i = 0; i < n; ++i) add_point(ahead[i], GEO_NOR_POINT, out);
        return n == wanted && add_points(s, GEO_NOR_POINT, n, r.no_xy, out);
    }
    case GEO_NOR_POINT:
        add_point({geo_nor_point.x, geo_nor_point.y}, f, out, 0);
        return true;
    case GEO_BXX: {
        const auto &r = geo_bxx;
        out.add(out.line("geo_bxx").num("xl", r.xl).num("xr", r.xr).num("yb", r.yb).num("yt", r.yt)
                    .num("term_no", r.term_no));
        return true;
    }
    case GEO_FMT8:
        out.add(out.line("geo_fmt8").ints("ival", geo_fmt8.ival, 5));
        return true;
    case GEO_FMT9: {
        const auto &r = geo_fmt9;
        out.add(out.line("geo_fmt9").num("val1", r.val1).num("val2", r.val2).num("val3", r.val3)
                    .chr("chr1", r.chr1).chr("chr2", r.chr2).num("val4", r.val4).num("val5", r.val5));
        return true;
    }
    case GEO_FMT10:
        out.add(out.line("geo_fmt10").ints("ival", geo_fmt10.ival, 2));
        return true;
    case GEO_TID: {
        // Only the variant that term_offset selects was read.
        const auto &r = geo_tid;
        Line line = out.line("geo_tid");
        line.num("term_offset", r.term_offset);
        if (r.term_offset == -1)
            line.text("cell_name", r.cell_name).text("inst_name", r.inst_name).num("m_nx", r.m_nx).num("m_ny", r.m_ny);
        else
            line.text("term_name", r.term_name).num("t_nx", r.t_nx).num("t_ny", r.t_ny);
        out.add(line);
        return true;
    }
    case GEO_INFO2:
        out.add(out.line("geo_info2").num("nboxes", geo_info2.nboxes).num("w2", geo_info2.w2)
                    .label(out.forms_texts() ? slot_name(index) : ""));
        return true;
    case GEO_INFO3: {
        const auto &r = geo_info3;
        out.add(out.line("geo_info3").num("xl", r.xl).num("xr", r.xr).num("yb", r.yb).num("yt", r.yt)
                    .num("samples", r.samples));
        return true;
    }
    case GEO_NXX_HEAD: {
        // The circle's parameters are stored for circles only.
        const auto &r = geo_nxx_head;
        Line line = out.line("geo_nxx_head");
        line.num("elem_type", r.elem_type).num("no_xy", r.no_xy);
        if (r.elem_type == GEO_ELEM_CIRCLE)
            line.real("cx", r.cx).real("cy", r.cy).real("r_out", r.r_out).real("r_in", r.r_in)
                .real("a_start", r.a_start).real("a_stop", r.a_stop);
        out.add(line);
        return add_points(s, GEO_NXX_POINT, 0, r.no_xy, out);
    }
    case GEO_NXX_POINT:
        add_point({geo_nxx_point.x, geo_nxx_point.y}, f, out, 0);
        return true;
    case GEO_SPEC: {
        const auto &r = geo_spec;
        out.add(out.line("geo_spec").text("layer", r.layer).num("xl", r.xl).num("xr", r.xr).num("yb", r.yb)
                    .num("yt", r.yt).text("name", r.name));
        return true;
    }
    case GEO_FMT20:
        out.add(out.line("geo_fmt20").ints("ival", geo_fmt20.ival, 7));
        return true;
    case GEO_BOX_WH: {
        const auto &r = geo_box_wh;
        out.add(out.line("geo_box_wh").num("xl", r.xl).num("xr", r.xr).num("yb", r.yb).num("yt", r.yt));
        return true;
    }
    case GEO_ANNOTATIONS: {
        // The fields of the record's kind; other kinds carry none.
        const auto &a = geo_annotations;
        Line line = out.line("geo_annotations");
        line.num("kind", a.kind);
        if (a.kind == 0) {
            line.num("l1", a.o.k0.l1).num("l2", a.o.k0.l2);
        } else if (a.kind == 1) {
            const auto &k = a.o.k1;
            line.real("x1", k.x1).real("y1", k.y1).real("x2", k.x2).real("y2", k.y2).num("i1", k.i1);
        } else if (a.kind == 2) {
            const auto &k = a.o.k2;
            line.real("x1", k.x1).real("y1", k.y1).text("text", k.text).real("x2", k.x2).real("y2", k.y2);
        } else if (a.kind == 3) {
            const auto &k = a.o.k3;
            line.real("x", k.x).real("y", k.y).real("d3", k.d3).real("d4", k.d4).mask("mask_no", k.mask_no)
                .text("name", k.name).text("text", k.text).text("extra", k.extra);
        }
        out.add(line);
        return true;
    }
    }
    return false;
}

// ----------------------------------------------------- circuit formats
//
// A read allocates the attribute texts, pair arrays and child arrays of
// the record with malloc and hands them to the caller; each is freed once
// printed, and its pointer cleared, so that a long stream does not grow
// the heap and no pointer of an earlier record is freed twice.

template <typename T>
void release(T *&p) {
    std::free(p);
    p = nullptr;
}

void release_net(struct cir_net &top) {
    std::vector<struct cir_net *> todo = {&top};
    std::vector<struct cir_net *> arrays;
    while (!todo.empty()) {
        struct cir_net *n = todo.back();
        todo.pop_back();
        release(n->attribute);
        release(n->a1), release(n->b1), release(n->a2), release(n->b2), release(n->a3), release(n->b3);
        if (n->subnets) {
            for (int i = 0; i < n->nsub; ++i) todo.push_back(&n->subnets[i]);
            arrays.push_back(n->subnets);
        }
    }
    for (struct cir_net *a : arrays) std::free(a);
    top.subnets = nullptr;
}

void release_fmt107(struct cir_fmt107 &top) {
    std::vector<struct cir_fmt107 *> todo = {&top};
    std::vector<struct cir_fmt107 *> arrays;
    while (!todo.empty()) {
        struct cir_fmt107 *n = todo.back();
        todo.pop_back();
        release(n->attribute);
        release(n->a1), release(n->b1), release(n->a2), release(n->b2);
        if (n->children) {
            for (int i = 0; i < n->nchild; ++i) todo.push_back(&n->children[i]);
            arrays.push_back(n->children);
        }
    }
    for (struct cir_fmt107 *a : arrays) std::free(a);
    top.children = nullptr;
}

// A tree printed depth first, a node before its children, without
// recursion: stored trees may be deeper than the call stack.
template <typename Node, typename Print>
void print_tree(const Node &top, Node *Node::*children, int Node::*count, Print print) {
    std::vector<std::pair<const Node *, int>> todo = {{&top, 0}};
    while (!todo.empty()) {
        const auto [n, depth] = todo.back();
        todo.pop_back();
        print(*n, depth);
        if (n->*children)
            for (int i = n->*count - 1; i >= 0; --i) todo.push_back({&(n->*children)[i], depth + 1});
    }
}

bool read_cir(DmStreamKey *s, int f, Out &out) {
    if (f == CIR_RAW103 || f == CIR_RAW105 || f == CIR_RAW106) {
        // A raw read of nothing is a failure, so the end is found first.
        if (at_end(s->fp)) return false;
        char buf[32];
        char *&target = f == CIR_RAW103 ? cir_raw103.buf : f == CIR_RAW105 ? cir_raw105.buf : cir_raw106.buf;
        int &len = f == CIR_RAW103 ? cir_raw103.len : f == CIR_RAW105 ? cir_raw105.len : cir_raw106.len;
        target = buf;
        len = sizeof buf;
        const bool ok = get(s, f);
        if (ok)
            out.add(out.line(f == CIR_RAW103 ? "cir_raw103" : f == CIR_RAW105 ? "cir_raw105" : "cir_raw106")
                        .num("len", len).hex("buf", buf, len));
        target = nullptr;
        return ok;
    }
    const bool ok = get(s, f);
    switch (f) {
    case CIR_MC: {
        auto &r = cir_mc;
        if (ok)
            out.add(out.line("cir_mc").text("cell_name", r.cell_name).text("name2", r.name2).num("ival", r.ival)
                        .text("attribute", r.attribute).num("ndim", r.ndim).ints("dim_a", r.dim_a, r.ndim)
                        .ints("dim_b", r.dim_b, r.ndim));
        release(r.attribute), release(r.dim_a), release(r.dim_b);
        break;
    }
    case CIR_FMT101: {
        auto &r = cir_fmt101;
        if (ok)
            out.add(out.line("cir_fmt101").text("name", r.name).text("attribute", r.attribute).num("n", r.n)
                        .ints("a", r.a, r.n).ints("b", r.b, r.n));
        release(r.attribute), release(r.a), release(r.b);
        break;
    }
    case CIR_NET:
    case CIR_NET_HEAD:
        if (ok)
            print_tree(cir_net, &cir_net::subnets, &cir_net::nsub, [&](const struct cir_net &n, int depth) {
                out.add(out.line("cir_net", depth).text("name", n.name).text("attribute", n.attribute)
                            .num("cnt1", n.cnt1).ints("a1", n.a1, n.cnt1).ints("b1", n.b1, n.cnt1)
                            .text("name2", n.name2).num("cnt2", n.cnt2).ints("a2", n.a2, n.cnt2)
                            .ints("b2", n.b2, n.cnt2).num("cnt3", n.cnt3).ints("a3", n.a3, n.cnt3)
                            .ints("b3", n.b3, n.cnt3).num("nsub", n.nsub));
            });
        release_net(cir_net);
        break;
    case CIR_FMT104: {
        const auto &r = cir_fmt104;
        if (ok) out.add(out.line("cir_fmt104").num("w1", r.w1).num("w2", r.w2).num("w3", r.w3).num("w4", r.w4));
        break;
    }
    case CIR_FMT107:
        if (ok)
            print_tree(cir_fmt107, &cir_fmt107::children, &cir_fmt107::nchild,
                       [&](const struct cir_fmt107 &n, int depth) {
                           out.add(out.line("cir_fmt107", depth).num("ival", n.ival).text("name", n.name)
                                       .text("attribute", n.attribute).text("name2", n.name2)
                                       .num("cnt1", n.cnt1).ints("a1", n.a1, n.cnt1).ints("b1", n.b1, n.cnt1)
                                       .num("cnt2", n.cnt2).ints("a2", n.a2, n.cnt2).ints("b2", n.b2, n.cnt2)
                                       .num("nchild", n.nchild));
                       });
        release_fmt107(cir_fmt107);
        break;
    }
    return ok;
}

// --------------------------------------------------- floorplan formats

bool read_flp(DmStreamKey *s, int f, Out &out) {
    const bool ok = get(s, f);
    switch (f) {
    case FLP_MC: {
        const auto &r = flp_mc;
        if (ok)
            out.add(out.line("flp_mc").text("inst_name", r.inst_name).text("cell_name", r.cell_name)
                        .num("imported", r.imported).ints("mtx", r.mtx, 6).num("bxl", r.bxl)
                        .num("bxr", r.bxr).num("byb", r.byb).num("byt", r.byt).num("dx", r.dx)
                        .num("nx", r.nx).num("dy", r.dy).num("ny", r.ny));
        break;
    }
    case FLP_FMT201: {
        const auto &r = flp_fmt201;
        if (ok) out.add(out.line("flp_fmt201").num("w1", r.w1).num("w2", r.w2).num("w3", r.w3).num("w4", r.w4));
        break;
    }
    case FLP_FMT202: {
        auto &r = flp_fmt202;
        if (ok)
            out.add(out.line("flp_fmt202").text("name", r.name).text("attribute", r.attribute).num("ival", r.ival)
                        .num("xl", r.xl).num("xr", r.xr).num("yb", r.yb).num("yt", r.yt).num("bxl", r.bxl)
                        .num("bxr", r.bxr).num("byb", r.byb).num("byt", r.byt).num("dx", r.dx)
                        .num("nx", r.nx).num("dy", r.dy).num("ny", r.ny));
        release(r.attribute);
        break;
    }
    case FLP_FMT203: {
        auto &r = flp_fmt203;
        if (ok) {
            out.add(out.line("flp_fmt203").text("name", r.name).ints("m", r.m, 6).num("nitems", r.nitems));
            for (int i = 0; r.items && i < r.nitems; ++i) {
                const flp_item &item = r.items[i];
                out.add(out.line("flp_item", 1).text("name", item.name).text("attribute", item.attribute)
                            .num("nsub", item.nsub));
                for (int j = 0; item.subs && j < item.nsub; ++j) {
                    const flp_subitem &sub = item.subs[j];
                    out.add(out.line("flp_subitem", 2).text("name", sub.name).num("ival", sub.ival)
                                .text("name2", sub.name2).num("ival2", sub.ival2).num("ival3", sub.ival3));
                }
            }
        }
        for (int i = 0; r.items && i < r.nitems; ++i) release(r.items[i].attribute), release(r.items[i].subs);
        release(r.items);
        break;
    }
    }
    return ok;
}

// Text streams: every line as it stands, the last one also without its
// line end.
bool read_text(DmStreamKey *s, Out &out) {
    char *line = nullptr;
    std::size_t capacity = 0;
    const ssize_t n = getline(&line, &capacity, s->fp);
    if (n >= 0) {
        std::string_view text(line, static_cast<std::size_t>(n));
        if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
        out.add(out.line("text").text("line", text));
    }
    std::free(line);
    if (n < 0 && std::ferror(s->fp)) report(current_path + ": read error");
    return n >= 0;
}

}  // namespace

bool read_record(DmStreamKey *s, int format, RecordLines &out, long index) {
    if (format == TEXT_LINES) return read_text(s, out);
    // A record tree or a pair list that ends with the stream reads as the
    // end of the stream: the two differ in whether a byte was left for the
    // record (every reader but the annotations' takes one when there is).
    const bool empty = at_end(s->fp);
    bool ok;
    if (format >= 200)
        ok = read_flp(s, format, out);
    else if (format >= 100)
        ok = read_cir(s, format, out);
    else
        ok = read_geo(s, format, out, index);
    if (!ok && !failed && format != GEO_ANNOTATIONS && !empty)
        report(current_path + ": the stream ends inside a record of " + format_name(format));
    return ok;
}

}  // namespace okvdump
