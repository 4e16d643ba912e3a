// The design writer: bounding boxes computed bottom-up, every stream of a
// cell written through the cell writer, and the record counts of an
// expanded cell read back.
#include "layoutgen.h"

#include <dirent.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <functional>
#include <stdexcept>

namespace gen {

// Each row holds m0, m1, m3 and m4 of x' = m0·x + m1·y + X and y' = m3·x + m4·y + Y. Row 1 maps
// (1, 0) to (0, 1), a quarter turn, and row 4 negates x.
const Orient orientations[8] = {
    {1, 0, 0, 1},  {0, -1, 1, 0},  {-1, 0, 0, -1}, {0, 1, -1, 0},
    {-1, 0, 0, 1}, {0, -1, -1, 0}, {1, 0, 0, -1},  {0, 1, 1, 0},
};

Call call(const std::string &inst, const std::string &cell, int x, int y, int orient, int nx,
          int dx, int ny, int dy) {
    Call c;
    c.inst = inst;
    c.cell = cell;
    // orient must be 0 to 7, since it indexes the table without a check.
    const Orient &o = orientations[orient];
    // The matrix is stored row by row with the translation last in each row, so m[2] is x and m[5]
    // is y.
    c.m[0] = o.m0, c.m[1] = o.m1, c.m[2] = x;
    c.m[3] = o.m3, c.m[4] = o.m4, c.m[5] = y;
    c.nx = nx, c.dx = dx, c.ny = ny, c.dy = dy;
    return c;
}

namespace {

// Values of hostile test designs may lie far outside the int range: the
// boxes are computed in 64 bits and kept within it.
int clamped(long long v) {
    // For example, 3000000000 becomes INT_MAX.
    return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX));
}

// Extends b by the array of n further copies at step d along one axis.
void extend(int &lo, int &hi, int n, int d) {
    // The array adds n further steps of d beyond the first copy, so only one side moves. With lo
    // 0, hi 20, n 3 and d 25, hi becomes 95; with d -25, lo becomes -75 instead. The product is
    // taken in 64 bits, so it cannot overflow before the clamp.
    const long long t = 1LL * n * d;
    if (t < 0)
        lo = clamped(lo + t);
    else
        hi = clamped(hi + t);
}

// Only axis-aligned matrices are handled: with m[0] nonzero, x maps from x and y from y; otherwise
// the axes swap. The corners are ordered afterwards because negative entries flip them, and then
// the call's array is added in the caller's coordinates. Box {0, 20, 0, 30} under orientation 1 at
// (140, 0) gives x from 140 and 110 and y from 0 and 20, so {110, 140, 0, 20}.
Bbox placed_bbox(const Bbox &in, const Call &c) {
    const int *m = c.m;
    long long x1, x2, y1, y2;
    if (m[0] != 0) {
        x1 = 1LL * m[0] * in.xl + m[2], x2 = 1LL * m[0] * in.xr + m[2];
        y1 = 1LL * m[4] * in.yb + m[5], y2 = 1LL * m[4] * in.yt + m[5];
    } else {
        x1 = 1LL * m[1] * in.yb + m[2], x2 = 1LL * m[1] * in.yt + m[2];
        y1 = 1LL * m[3] * in.xl + m[5], y2 = 1LL * m[3] * in.xr + m[5];
    }
    Bbox b{clamped(std::min(x1, x2)), clamped(std::max(x1, x2)), clamped(std::min(y1, y2)),
           clamped(std::max(y1, y2))};
    extend(b.xl, b.xr, c.nx, c.dx);
    extend(b.yb, b.yt, c.ny, c.dy);
    return b;
}

// The first box replaces b instead of being merged with it, so the default zero box does not pull
// the origin into the union. A cell with nothing keeps {0, 0, 0, 0}.
struct Extent {
    bool any = false;
    Bbox b;
    void add(const Bbox &o) {
        if (!any) {
            b = o;
            any = true;
            return;
        }
        b.xl = std::min(b.xl, o.xl), b.xr = std::max(b.xr, o.xr);
        b.yb = std::min(b.yb, o.yb), b.yt = std::max(b.yt, o.yt);
    }
};

Bbox box_bbox(const Box &x) {
    Bbox b{x.xl, x.xr, x.yb, x.yt};
    extend(b.xl, b.xr, x.nx, x.dx);
    extend(b.yb, b.yt, x.ny, x.dy);
    return b;
}

// Each record starts zeroed and takes the box's corners and array as they stand.
void write_boxes(CellWriter &w, const char *stream, const std::vector<Box> &boxes) {
    w.open(stream);
    for (const Box &b : boxes) {
        struct geo_box r = {};
        r.mask_no = b.mask;
        r.xl = b.xl, r.xr = b.xr, r.yb = b.yb, r.yt = b.yt;
        r.dx = b.dx, r.nx = b.nx, r.dy = b.dy, r.ny = b.ny;
        w.put(r);
    }
}

// The extent of an element's outline, rounded outwards: the points of a
// point list, the corners of a rectangle, the centre and the outer radius of
// a circle, the path of a wire widened by its width.
Bbox nor_bbox(const Nor &n) {
    double xl = 0, xr = 0, yb = 0, yt = 0;
    bool any = false;
    const auto add = [&](double x, double y) {
        if (!any) xl = xr = x, yb = yt = y, any = true;
        xl = std::min(xl, x), xr = std::max(xr, x), yb = std::min(yb, y), yt = std::max(yt, y);
    };
    const auto &p = n.points;
    // Circle: p[0] is the centre and p[1][0] the radius, used on both axes. Centre (120, 100) with
    // radius 30 gives 90 to 150 by 70 to 130.
    if (n.type == 3 && p.size() >= 2) {
        add(p[0][0] - p[1][0], p[0][1] - p[1][0]);
        add(p[0][0] + p[1][0], p[0][1] + p[1][0]);
    } else if (n.type == 4 && p.size() >= 2) {
        // A rectangle at 45 degrees is given by two opposite corners; d is half the sum of their
        // differences, and the other corners are p0 + (d, d) and p1 - (d, d). Corners (0, 0) and
        // (4, 2) give d = 3 and corners (3, 3) and (1, -1), so the box is 0 to 4 by -1 to 3.
        const double d = ((p[1][0] - p[0][0]) + (p[1][1] - p[0][1])) / 2;
        add(p[0][0], p[0][1]), add(p[0][0] + d, p[0][1] + d);
        add(p[1][0], p[1][1]), add(p[1][0] - d, p[1][1] - d);
    } else if (n.type == 5 && p.size() >= 2) {
        // Wire: |p[0][0]| widens each vertex on every side. p[1] is the start, and each later
        // point is a step from the previous vertex. Width 2, start (8, 1) and steps (6, 0) and (0,
        // 4) visit (14, 1) and (14, 5), giving 6 to 16 by -1 to 7.
        const double w = std::fabs(p[0][0]);
        double x = p[1][0], y = p[1][1];
        add(x - w, y - w), add(x + w, y + w);
        for (std::size_t i = 2; i < p.size(); ++i) {
            x += p[i][0], y += p[i][1];
            add(x - w, y - w), add(x + w, y + w);
        }
    } else {
        // Other types, and types 3 to 5 with fewer than two points, take every point as an
        // absolute vertex.
        for (const auto &xy : p) add(xy[0], xy[1]);
    }
    // With no points the result is the zero box, which the caller still merges into the cell's
    // extent.
    if (!any) return {};
    // Array extension as in extend(), but in doubles; the result is then rounded outwards, so 0.5
    // to 3.2 becomes 0 to 4.
    const double rx = n.nx * n.dx, ry = n.ny * n.dy;
    xl += std::min(rx, 0.0), xr += std::max(rx, 0.0), yb += std::min(ry, 0.0), yt += std::max(ry, 0.0);
    return {static_cast<int>(std::floor(xl)), static_cast<int>(std::ceil(xr)),
            static_cast<int>(std::floor(yb)), static_cast<int>(std::ceil(yt))};
}

// The braces fill Box in its field order: mask, the corners, then dx, nx, dy and ny.
Bbox term_bbox(const Term &t) { return box_bbox({t.mask, t.xl, t.xr, t.yb, t.yt, t.dx, t.nx, t.dy, t.ny}); }

void write_terms(CellWriter &w, const char *stream, const std::vector<Term> &terms) {
    w.open(stream);
    for (const Term &t : terms) {
        struct geo_term r = {};
        // snprintf cuts a name that is longer than the record's field and always terminates it.
        std::snprintf(r.term_name, sizeof r.term_name, "%s", t.name.c_str());
        r.mask_no = t.mask;
        r.xl = t.xl, r.xr = t.xr, r.yb = t.yb, r.yt = t.yt;
        r.dx = t.dx, r.nx = t.nx, r.dy = t.dy, r.ny = t.ny;
        w.put(r);
    }
}

void write_labels(CellWriter &w, const std::vector<Label> &labels) {
    w.open("annotations");
    for (const Label &l : labels) {
        struct geo_annotations r = {};
        // Labels are written as annotation records of kind 3, through the k3 member.
        r.kind = 3;
        std::snprintf(r.o.k3.name, sizeof r.o.k3.name, "%s", l.name.c_str());
        std::snprintf(r.o.k3.text, sizeof r.o.k3.text, "%s", l.text.c_str());
        r.o.k3.mask_no = l.mask;
        r.o.k3.x = l.x, r.o.k3.y = l.y;
        w.put(r);
    }
}

void write_nors(CellWriter &w, const std::vector<Nor> &nors) {
    w.open("nor");
    for (const Nor &n : nors) {
        struct geo_nor_head h = {};
        h.mask_no = n.mask, h.elem_type = n.type;
        // An explicit no_xy goes into the header unchanged even when it differs from the number of
        // points; all the points are written regardless.
        h.no_xy = n.no_xy >= 0 ? n.no_xy : static_cast<int>(n.points.size());
        h.nx = n.nx, h.ny = n.ny, h.dx = n.dx, h.dy = n.dy;
        w.put(h);
        for (const auto &xy : n.points) {
            const struct geo_nor_point p = {xy[0], xy[1]};
            w.put(p);
        }
    }
}

void write_calls(CellWriter &w, const Cell &cell, const std::map<std::string, Bbox> &bboxes) {
    w.open("mc");
    for (const Call &c : cell.calls) {
        struct geo_mc r = {};
        std::snprintf(r.inst_name, sizeof r.inst_name, "%s", c.inst.c_str());
        std::snprintf(r.cell_name, sizeof r.cell_name, "%s", c.cell.c_str());
        r.imported = c.imported ? 1 : 0;
        std::copy(c.m, c.m + 6, r.mtx);
        // at() throws std::out_of_range for a called cell with no box, that is, one that is
        // neither in the design nor in extern_bboxes. The record carries the callee's box as
        // placed, array included.
        const Bbox b = placed_bbox(bboxes.at(c.cell), c);
        r.bxl = b.xl, r.bxr = b.xr, r.byb = b.yb, r.byt = b.yt;
        r.dx = c.dx, r.nx = c.nx, r.dy = c.dy, r.ny = c.ny;
        w.put(r);
    }
}

void write_cell(const std::string &dir, const Cell &cell, const std::map<std::string, Bbox> &bboxes) {
    // One check-out holds every layout stream. Each open() completes the stream before it, and
    // info comes first, from the precomputed box.
    CellWriter w(dir, "layout", cell.name);
    const Bbox &b = bboxes.at(cell.name);
    const struct geo_info info = {b.xl, b.xr, b.yb, b.yt};
    w.open("info").put(info);
    write_boxes(w, "box", cell.boxes);
    if (!cell.boxes3d.empty()) write_boxes(w, "3Dbox", cell.boxes3d);
    write_calls(w, cell, bboxes);
    write_terms(w, "term", cell.terms);
    if (!cell.netterms.empty()) write_terms(w, "netterm", cell.netterms);
    if (!cell.labels.empty()) write_labels(w, cell.labels);
    write_nors(w, cell.nors);
    if (!cell.is_macro.empty()) w.open("is_macro").print(cell.is_macro + "\n");
    // Called here so that its failures propagate instead of being printed by the destructor. The
    // circuit view then gets a second writer with an empty "devmod" stream, made only after the
    // layout cell is checked in.
    w.finish();
    if (cell.devmod) CellWriter(dir, "circuit", cell.name).open("devmod").finish();
}

bool ends_with(const std::string &s, const std::string &tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

// Memoised depth-first search. result starts with the imported boxes, so a call by local name
// resolves there, and each cell's box is stored once it is computed. A callee not yet known is
// computed first through by_name, so the order of design.cells does not matter. A callee missing
// from both maps throws std::out_of_range, and by_name keeps the last of several cells that share
// a name.
std::map<std::string, Bbox> bounding_boxes(const Design &design) {
    std::map<std::string, Bbox> result = design.extern_bboxes;
    std::map<std::string, const Cell *> by_name;
    for (const Cell &c : design.cells) by_name[c.name] = &c;
    std::function<Bbox(const Cell &)> of = [&](const Cell &cell) -> Bbox {
        // A cell whose name is in extern_bboxes also gets the imported box here rather than its
        // own contents.
        if (auto it = result.find(cell.name); it != result.end()) return it->second;
        Extent e;
        for (const Box &b : cell.boxes) e.add(box_bbox(b));
        for (const Box &b : cell.boxes3d) e.add(box_bbox(b));
        for (const Nor &n : cell.nors) e.add(nor_bbox(n));
        for (const Term &t : cell.terms) e.add(term_bbox(t));
        for (const Call &c : cell.calls) {
            auto known = result.find(c.cell);
            const Bbox inner = known != result.end() ? known->second : of(*by_name.at(c.cell));
            e.add(placed_bbox(inner, c));
        }
        result[cell.name] = e.b;
        return e.b;
    };
    // Every cell gets a box, including cells that no cell calls.
    for (const Cell &c : design.cells) of(c);
    return result;
}

void write_design(const std::string &dir, const Design &design) {
    // Computed for the whole design before any cell is written, since a cell's mc records need the
    // boxes of its callees.
    const auto bboxes = bounding_boxes(design);
    for (const Cell &c : design.cells) write_cell(dir, c, bboxes);
}

std::vector<std::pair<std::string, long>> count_output_records(const std::string &dir,
                                                              const std::string &cell) {
    const CellReader reader(dir, cell);
    if (!reader.ok()) throw std::runtime_error("layoutgen: cannot check out " + cell + " in " + dir);

    std::vector<std::string> streams;
    // Streams are found by listing the cell's directory. "." and ".." and unknown names match no
    // test below and are dropped, and sorting fixes the output order. A directory that cannot be
    // opened leaves only info2 and info3.
    const std::string cell_dir = dir + "/layout/" + cell;
    if (DIR *d = opendir(cell_dir.c_str())) {
        while (dirent *e = readdir(d)) streams.push_back(e->d_name);
        closedir(d);
    }
    std::sort(streams.begin(), streams.end());
    // A polygon's points follow its header in the stream.
    const auto skip_points = [](DmStreamKey *s) {
        // Reading a header fills geo_nxx_head. Its no_xy point records are consumed so that the
        // next header read starts on a header, and the points themselves are not counted.
        for (int i = 0; i < geo_nxx_head.no_xy; ++i) dmGetDesignData(s, GEO_NXX_POINT);
    };
    std::vector<std::pair<std::string, long>> counts;
    for (const std::string &s : streams) {
        // Binary streams are counted in records of their format, _nxx streams by their headers,
        // and tidpos, tidnam and anno_exp as text lines. A stream that cannot be opened counts -1.
        if (ends_with(s, "_bxx")) counts.emplace_back(s, reader.each(s, GEO_BXX));
        else if (ends_with(s, "_nxx")) counts.emplace_back(s, reader.each(s, GEO_NXX_HEAD, skip_points));
        else if (s == "tid" || s == "nettid") counts.emplace_back(s, reader.each(s, GEO_TID));
        else if (s == "spec" || s == "pseudo_hier") counts.emplace_back(s, reader.each(s, GEO_SPEC));
        else if (s == "tidpos" || s == "tidnam" || s == "anno_exp") counts.emplace_back(s, reader.lines(s));
    }
    // Appended after the listed streams whether or not the directory showed them. info3 is read
    // with a limit of 1, so it counts at most one record.
    counts.emplace_back("info2", reader.each("info2", GEO_INFO2));
    // The window is one record; the "info2" records follow it in the file.
    counts.emplace_back("info3", reader.each("info3", GEO_INFO3, nullptr, 1));
    return counts;
}

}  // namespace gen
