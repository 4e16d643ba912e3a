// The test support's side of the cell writer: the library started afresh
// for a test, the writer's failures reported as test failures, and records
// to write with it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "testdm.h"

namespace ts {

namespace {

void copy_name(char (&dst)[DM_MAXNAME + 1], const std::string &src) {
    std::snprintf(dst, sizeof dst, "%s", src.c_str());
}

// A box or terminal on mask_no without repetition: its bounding box is itself.
template <class R>
R unrepeated(int mask_no, int xl, int xr, int yb, int yt) {
    R r = {};
    r.mask_no = mask_no;
    r.xl = r.bxl = xl;
    r.xr = r.bxr = xr;
    r.yb = r.byb = yb;
    r.yt = r.byt = yt;
    return r;
}

}  // namespace

void init_library(const Installation &inst, const char *toolname) {
    dmQuit();  // whatever an earlier user left open
    EnvGuard env;
    env.set("OKVPATH", inst.path());
    if (dmInit(toolname) != 0) throw std::runtime_error("init_library: dmInit failed");
}

CellWriter::~CellWriter() {
    try {
        finish();
    } catch (const std::exception &e) {
        ADD_FAILURE() << e.what();
    }
}

struct geo_info info(int bxl, int bxr, int byb, int byt) {
    struct geo_info r = {bxl, bxr, byb, byt};
    return r;
}

struct geo_box box(int mask_no, int xl, int xr, int yb, int yt) {
    return unrepeated<struct geo_box>(mask_no, xl, xr, yb, yt);
}

struct geo_term term(const std::string &name, int mask_no, int xl, int xr, int yb, int yt) {
    auto t = unrepeated<struct geo_term>(mask_no, xl, xr, yb, yt);
    copy_name(t.term_name, name);
    return t;
}

struct geo_mc mc(const std::string &inst, const std::string &cell, const std::vector<int> &mtx,
                 const std::vector<int> &bbox, bool imported) {
    if (mtx.size() != 6 || bbox.size() != 4)
        throw std::invalid_argument("ts::mc: mtx takes 6 values, bbox 4");
    struct geo_mc m = {};
    copy_name(m.inst_name, inst);
    copy_name(m.cell_name, cell);
    m.imported = imported ? 1 : 0;
    for (int i = 0; i < 6; ++i) m.mtx[i] = mtx[i];
    m.bxl = bbox[0];
    m.bxr = bbox[1];
    m.byb = bbox[2];
    m.byt = bbox[3];
    return m;
}

gen::Cell circle_polygon_cell(int points) {
    gen::Nor polygon{0, 1, {}};
    for (int i = 0; i < points; ++i) {
        const double a = 2 * M_PI * i / points;
        polygon.points.push_back({std::round(1e6 * std::cos(a)), std::round(1e6 * std::sin(a))});
    }
    gen::Cell top{"top", {}, {}, {}, "", false};
    top.nors = {polygon};
    return top;
}

}  // namespace ts
