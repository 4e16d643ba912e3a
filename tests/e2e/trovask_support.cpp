// The expander's end-to-end fixture: project set-up, the program runner,
// stream readers through the library and the reference flattener.
#include "trovask_support.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>

#include "designdata/dm.h"

namespace tv {

// Indexed by mask number; sorted_boxes builds the stream name "<name>_bxx" from entry i, so the
// order here must match slot order od, ps, in, cmf.
const char *const mask_names[4] = {"od", "ps", "in", "cmf"};

namespace {

// An affine map with integer coefficients, used by Reference::flatten to carry a cell's
// coordinates up to the root.
struct Matrix {
    long a, b, c, d, e, f;  // x' = a x + b y + c, y' = d x + e y + f
    // The result applies this map first and o second. Example: this adds 10 to x (c=10) and o
    // mirrors x (a=-1); the result has a=-1, c=-10, so x=2 goes to 12 and then to -12.
    Matrix then(const Matrix &o) const {  // o applied after this
        return {o.a * a + o.b * d, o.a * b + o.b * e, o.a * c + o.b * f + o.c,
                o.d * a + o.e * d, o.d * b + o.e * e, o.d * c + o.e * f + o.f};
    }
};

// Maps two opposite corners and orders each axis with min and max, so a mirror or rotation that
// swaps the corners still gives xl<=xr and yb<=yt. Example: a=-1 on the span 0..4 gives x1=0 and
// x2=-4, which becomes -4..0. The products are computed in long and narrowed to int. term_no is
// always 0.
Rec place(const Matrix &m, int xl, int xr, int yb, int yt) {
    const long x1 = m.a * xl + m.b * yb + m.c, x2 = m.a * xr + m.b * yt + m.c;
    const long y1 = m.d * xl + m.e * yb + m.f, y2 = m.d * xr + m.e * yt + m.f;
    return {static_cast<int>(std::min(x1, x2)), static_cast<int>(std::max(x1, x2)),
            static_cast<int>(std::min(y1, y2)), static_cast<int>(std::max(y1, y2)), 0};
}

}  // namespace

// The test process gets the installation path and loses CWD before dmInit, so the stream readers
// below go through the library with the same setting that program_run gives the child.
Expander::Expander() : proj(tmp / "proj") {
    env.set("OKVPATH", inst.path()).unset("CWD");
    dmInit("e2e");
}

// argv[0] is the built program's path and the args follow it. The child runs in the project
// directory with OKVPATH set and CWD unset. No timeout is set here.
ts::ProgramRun Expander::program_run(const std::string &program, const std::vector<std::string> &args) const {
    ts::ProgramRun r;
    r.argv = {ts::program_path(program)};
    r.argv.insert(r.argv.end(), args.begin(), args.end());
    r.cwd = proj.path();
    r.env_set["OKVPATH"] = inst.path();
    r.env_unset = {"CWD"};
    return r;
}

ts::ChildResult Expander::run(const std::vector<std::string> &args,
                              const std::function<void(int)> &on_start) {
    ts::ProgramRun r = program_run("trovask", args);
    r.on_start = on_start;
    return ts::run_program(r);
}

// The message must be the only line before the clean-up notice. Failures that print two lines,
// such as a library error followed by "error in vxl interface function", do not fit, so those
// tests list their lines themselves.
void Expander::expect_error_exit(const ts::ChildResult &r, const std::string &message) const {
    EXPECT_EQ(r.exit_code(), 1);
    EXPECT_EQ(err_lines(r), (std::vector<std::string>{message, "cleaning up top (running scrovel)",
                                                      "trovask: -- program aborted --"}));
    EXPECT_EQ(exp_dat(), "(absent)");
}

// The reader fills the global geo_bxx for each record. Records are copied in file order, unsorted.
std::vector<Rec> Expander::boxes(const std::string &stream, const std::string &cell) const {
    std::vector<Rec> out;
    gen::CellReader(proj.path(), cell).each(stream, GEO_BXX, [&](DmStreamKey *) {
        out.push_back({geo_bxx.xl, geo_bxx.xr, geo_bxx.yb, geo_bxx.yt, geo_bxx.term_no});
    });
    return out;
}

std::vector<std::array<int, 2>> Expander::info2(const std::string &cell) const {
    std::vector<std::array<int, 2>> out;
    gen::CellReader(proj.path(), cell).each(
        "info2", GEO_INFO2, [&](DmStreamKey *) { out.push_back({geo_info2.nboxes, geo_info2.w2}); });
    return out;
}

std::array<int, 5> Expander::info3(const std::string &cell) const {
    // The window holds one record; the info2 records follow it in the file.
    std::array<int, 5> out{-1, -1, -1, -1, -1};
    // If the stream yields no record, the callback never runs and all five fields stay -1.
    gen::CellReader(proj.path(), cell).each(
        "info3", GEO_INFO3,
        [&](DmStreamKey *) { out = {geo_info3.xl, geo_info3.xr, geo_info3.yb, geo_info3.yt, geo_info3.samples}; },
        1);
    return out;
}

std::vector<Expander::Tid> Expander::tids(const std::string &stream, const std::string &cell) const {
    std::vector<Tid> out;
    gen::CellReader(proj.path(), cell).each(stream, GEO_TID, [&](DmStreamKey *) {
        out.push_back({geo_tid.term_offset, geo_tid.cell_name, geo_tid.inst_name, geo_tid.m_nx,
                       geo_tid.m_ny});
    });
    return out;
}

std::vector<std::string> Expander::specs(const std::string &stream, const std::string &cell) const {
    std::vector<std::string> out;
    gen::CellReader(proj.path(), cell).each(stream, GEO_SPEC, [&](DmStreamKey *) {
        out.push_back(std::string(geo_spec.layer) + " " + std::to_string(geo_spec.xl) + " " +
                      std::to_string(geo_spec.xr) + " " + std::to_string(geo_spec.yb) + " " +
                      std::to_string(geo_spec.yt) + " " + geo_spec.name);
    });
    return out;
}

std::vector<Polygon> Expander::polygons(const std::string &stream, const std::string &cell) const {
    std::vector<Polygon> out;
    gen::CellReader(proj.path(), cell).each(stream, GEO_NXX_HEAD, [&](DmStreamKey *s) {
        Polygon p;
        p.type = geo_nxx_head.elem_type;
        if (p.type == 3)
            p.circle = {geo_nxx_head.cx,   geo_nxx_head.cy,      geo_nxx_head.r_out,
                        geo_nxx_head.r_in, geo_nxx_head.a_start, geo_nxx_head.a_stop};
        // Points are read in the header's own callback. The loop stops at no_xy points or at the
        // first read that returns <= 0. A short polygon is then reported by the count check below
        // and is still kept.
        for (int i = geo_nxx_head.no_xy; i > 0 && dmGetDesignData(s, GEO_NXX_POINT) > 0; --i)
            p.points.push_back({geo_nxx_point.x, geo_nxx_point.y});
        EXPECT_EQ(static_cast<int>(p.points.size()), geo_nxx_head.no_xy) << stream << " polygon " << out.size();
        out.push_back(std::move(p));
    });
    return out;
}

void expect_polygons(const std::vector<Polygon> &got, const std::vector<Polygon> &want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE("polygon " + std::to_string(i));
        EXPECT_EQ(got[i].type, want[i].type);
        // All six header reals are compared for every type. For a type other than 3 both sides
        // keep their zero default.
        for (int k = 0; k < 6; ++k) EXPECT_NEAR(got[i].circle[k], want[i].circle[k], 1e-6) << "header " << k;
        ASSERT_EQ(got[i].points.size(), want[i].points.size());
        for (std::size_t j = 0; j < got[i].points.size(); ++j) {
            EXPECT_NEAR(got[i].points[j][0], want[i].points[j][0], 1e-6) << "point " << j;
            EXPECT_NEAR(got[i].points[j][1], want[i].points[j][1], 1e-6) << "point " << j;
        }
    }
}

bool Expander::has_stream(const std::string &stream, const std::string &cell) const {
    return ts::exists(proj.stream_path("layout", cell, stream));
}

std::string Expander::exp_dat() const {
    const std::string path = proj / "exp_dat";
    return ts::exists(path) ? ts::read_file(path) : "(absent)";
}

void Expander::expect_info2_matches_streams(bool netterm, const std::string &cell) const {
    // The fifth slot is the terminal-box stream: n_in_bxx under netterm, otherwise t_in_bxx. info2
    // must hold exactly one record per slot, in this order. The first field of each record is
    // checked against the slot's record count, and the second field must be 0.
    const std::vector<std::string> slots = {"od_bxx", "ps_bxx", "in_bxx", "cmf_bxx",
                                            netterm ? "n_in_bxx" : "t_in_bxx"};
    const auto counts = info2(cell);
    ASSERT_EQ(counts.size(), slots.size());
    for (std::size_t i = 0; i < slots.size(); ++i) {
        EXPECT_EQ(counts[i][0], static_cast<int>(boxes(slots[i], cell).size())) << slots[i];
        EXPECT_EQ(counts[i][1], 0) << slots[i];
    }
}

std::vector<Rec> Expander::sorted_boxes(int mask, const std::string &cell) const {
    auto b = boxes(std::string(mask_names[mask]) + "_bxx", cell);
    // std::array compares lexicographically, so the records sort by xl, then xr, yb, yt and
    // term_no.
    std::sort(b.begin(), b.end());
    return b;
}

std::array<std::vector<Rec>, 4> Reference::flatten(const gen::Design &design,
                                                    const std::string &root) const {
    std::map<std::string, const gen::Cell *> cells;
    for (const gen::Cell &c : design.cells) cells[c.name] = &c;
    std::array<std::vector<Rec>, 4> out;
    const long s = samples;
    std::function<void(const gen::Cell &, const Matrix &, std::uint64_t, int)> walk =
        [&](const gen::Cell &cell, const Matrix &m, std::uint64_t allowed, int level) {
            // The root is level 0, so depth=1 yields only the root's own boxes.
            if (level >= depth) return;
            // A kept cell contributes nothing, and neither do any of its sub-calls.
            if (std::find(kept.begin(), kept.end(), cell.name) != kept.end()) return;
            // The mask set only narrows, and it is passed down, so every descendant of a macro
            // cell inherits the restriction.
            if (auto it = macro_masks.find(cell.name); it != macro_masks.end()) allowed &= it->second;
            auto put_boxes = [&](const std::vector<gen::Box> &list) {
                // nx and ny count extra elements: indices run 0..nx inclusive. Example: xl=0,
                // xr=2, dx=10, nx=1 gives the boxes 0..2 and 10..12. All coordinates are scaled by
                // samples before the transform.
                for (const gen::Box &b : list)
                    for (int i = 0; i <= b.nx; ++i)
                        for (int j = 0; j <= b.ny; ++j)
                            if (allowed >> b.mask & 1)
                                out[b.mask].push_back(place(m, (b.xl + i * b.dx) * s, (b.xr + i * b.dx) * s,
                                                            (b.yb + j * b.dy) * s, (b.yt + j * b.dy) * s));
            };
            put_boxes(cell.boxes);
            if (with_3dbox) put_boxes(cell.boxes3d);
            for (const gen::Call &c : cell.calls)
                for (int i = 0; i <= c.nx; ++i)
                    for (int j = 0; j <= c.ny; ++j) {
                        // The call's linear part is taken as given. The translation adds the array
                        // offset for element (i, j) and is scaled by samples.
                        const Matrix local{c.m[0], c.m[1], (c.m[2] + i * c.dx) * s,
                                           c.m[3], c.m[4], (c.m[5] + j * c.dy) * s};
                        // local.then(m) maps the child into its parent first and then up to the
                        // root. Example: a call at (100,0) inside a parent placed at (0,50) takes
                        // the point (1,1) to (101,1) and then to (101,51). An unknown cell name
                        // makes at() throw std::out_of_range.
                        walk(*cells.at(c.cell), local.then(m), allowed, level + 1);
                    }
        };
    // The walk starts from the identity map with every mask allowed.
    walk(*cells.at(root), Matrix{1, 0, 0, 0, 1, 0}, ~std::uint64_t{0}, 0);
    // Each mask's boxes are sorted, so the walk order does not matter when they are compared with
    // sorted_boxes.
    for (auto &v : out) std::sort(v.begin(), v.end());
    return out;
}

}  // namespace tv
