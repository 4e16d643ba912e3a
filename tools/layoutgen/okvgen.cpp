// okvgen: writes the demo's installation and projects, or a large project
// for the benchmark, through the design-data library, and reports the
// records of each stream the expander wrote into a cell.
//
//   okvgen demo DIR            installation DIR/install, projects DIR/chip, DIR/lib
//   okvgen bench DIR B NX NY TX TY   installation DIR/install, project DIR/bench
//   okvgen discbench DIR R NX NY TX TY   the same over a leaf of elements
//   okvgen leaves DIR N        a top cell calling N distinct leaves once each
//   okvgen comb DIR T H        installation DIR/install, project DIR/bench: a comb
//   okvgen library DIR N       projects DIR/chip (empty), DIR/lib (N uncalled cells)
//   okvgen count PROJECT CELL  one line per output stream: name and records
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "designdata/dm.h"
#include "layoutgen.h"

void dmError(const char *text) {
    std::fprintf(stderr, "okvgen: ");
    dmPerror(text);
}

namespace {

using gen::Box;
using gen::call;
using gen::Cell;
using gen::Design;

// The output directory itself; the generator makes what lies below it.
void make_top(const std::string &dir) { mkdir(dir.c_str(), 0777); }

void start_library(const std::string &install) {
    setenv("OKVPATH", install.c_str(), 1);
    dmInit("okvgen");
}

// The masks of the benchmark projects: four, none a terminal mask.
const std::vector<gen::Mask> bench_masks = {{"m0", 0}, {"m1", 0}, {"m2", 0}, {"m3", 0}};

// The set-up of a benchmark project: the output directory, the
// installation DIR/install of the masks, the project DIR/bench and the
// library started on the installation. Returns the project's path.
std::string start_bench(const std::string &dir, const std::vector<gen::Mask> &masks = bench_masks) {
    const std::string install = dir + "/install", proj = dir + "/bench";
    make_top(dir);
    gen::make_installation(install, masks);
    gen::make_project(proj);
    start_library(install);
    return proj;
}

// The demo: an installation, the project "chip" and the library project
// "lib". The library holds the cell "pad" in its layout and its circuit
// view; chip's top cell calls it as the imported cell "iopad", which
// demo/run.sh imports with quenlit before trovask expands top. Besides: a
// few cells on four masks, arrays, all kinds of orientation, a macro cell
// contributing only on two masks, and non-orthogonal elements: a triangle
// and a wire in the leaf, a ring sector in the top cell, and terminals
// in the leaf and the top cell. Nothing written
// holds a path: chip's "projlist" and its imported-cell lists, which must
// name the library by its absolute path, are made by run.sh where the demo
// is run.
void write_demo(const std::string &dir) {
    const std::string install = dir + "/install", proj = dir + "/chip", lib = dir + "/lib";
    make_top(dir);
    gen::make_installation(install, {{"nwell", 0}, {"poly", 0}, {"metal1", 1}, {"metal2", 0}});
    gen::make_project(proj);
    gen::make_project(lib);
    start_library(install);

    Design library;
    Cell pad{"pad", {{2, 0, 40, 0, 40}, {3, 5, 35, 5, 35}}, {}, {}, "", false};
    library.cells = {pad};
    gen::write_design(lib, library);
    gen::CellWriter(lib, "circuit", "pad").finish();

    Design demo;
    Cell inv{"inv", {{0, 0, 20, 0, 30}, {1, 8, 12, -5, 35}, {2, 2, 18, 2, 6, 0, 0, 20, 1}}, {}, {}, "", false,
             {{1, 1, {{0, 30}, {10, 40}, {20, 30}}}, {3, 5, {{4, 0}, {2, -4}, {16, 0}, {0, 8}}}}};
    Cell macro{"macro1", {{1, 0, 10, 0, 10}, {2, 0, 50, 0, 4}}, {}, {call("m1", "inv", 20, 0)},
               "1 metal1+metal2", false};
    Cell row{"row", {{3, 0, 120, 40, 44}}, {},
             {call("i0", "inv", 0, 0, 0, 3, 25), call("r90", "inv", 140, 0, 1),
              call("mir", "inv", 180, 0, 4), call("r270m", "inv", 190, 40, 7)}, "", false};
    Cell top{"top", {{3, -10, 250, -10, 0}}, {},
             {call("rows", "row", 0, 0, 0, 0, 0, 1, 60), call("flip", "row", 230, 200, 2),
              call("io", "iopad", -60, 0, 3), call("mac", "macro1", 0, 130)}, "", false};
    top.nors.push_back({3, 3, {{120, 100}, {30, 10}, {45, 0}, {0, 270}}});
    // Terminals on metal1, the terminal mask: the inverter's input and
    // output, and a supply terminal of the top cell.
    inv.terms = {{"a", 2, 2, 6, 12, 16}, {"z", 2, 14, 18, 12, 16}};
    top.terms = {{"vdd", 2, 0, 10, -10, 0}};
    top.calls[2].imported = true;
    demo.cells = {inv, macro, row, top};
    demo.extern_bboxes["iopad"] = gen::bounding_boxes(library).at("pad");
    gen::write_design(proj, demo);
    dmQuit();
}

// A leaf of B boxes on four masks, a middle cell calling it as an NX x NY
// array turned by a quarter, a top cell calling the middle as a TX x TY
// array: B * NX * NY * TX * TY output boxes.
void write_bench(const std::string &dir, int b, int nx, int ny, int tx, int ty) {
    const std::string proj = start_bench(dir);
    Cell leaf{"leaf", {}, {}, {}, "", false};
    for (int i = 0; i < b; ++i) leaf.boxes.push_back({i % 4, 2 * i, 2 * i + 1, 0, 3 + i % 5});
    const int pitch = 2 * b + 2;
    Cell middle{"middle", {}, {}, {call("l", "leaf", 0, 0, 1, nx - 1, pitch, ny - 1, pitch)}, "", false};
    const int span_x = nx * pitch + 10, span_y = ny * pitch + 10;
    Cell top{"top", {}, {}, {call("m", "middle", 0, 0, 0, tx - 1, span_x, ty - 1, span_y)}, "", false};
    Design design;
    design.cells = {leaf, middle, top};
    gen::write_design(proj, design);
    dmQuit();
}

// The same hierarchy over a leaf of non-orthogonal elements: a triangle, an
// L-shaped wire and a circle on three masks, each repeated R times along x
// by its own array; with -d and one sample the leaf gives 10 * R boxes.
void write_disc_bench(const std::string &dir, int r, int nx, int ny, int tx, int ty) {
    const std::string proj = start_bench(dir);
    const double step = 22;
    Cell leaf{"leaf", {}, {}, {}, "", false,
              {{0, 1, {{0, 0}, {6, 0}, {0, 4}}, r - 1, 0, step, 0},
               {1, 5, {{2, 0}, {8, 1}, {6, 0}, {0, 4}}, r - 1, 0, step, 0},
               {2, 3, {{18, 2}, {2, 0}}, r - 1, 0, step, 0}}};
    const int pitch = static_cast<int>(step) * r + 2;
    Cell middle{"middle", {}, {}, {call("l", "leaf", 0, 0, 1, nx - 1, pitch, ny - 1, pitch)}, "", false};
    const int span_x = nx * pitch + 10, span_y = ny * pitch + 10;
    Cell top{"top", {}, {}, {call("m", "middle", 0, 0, 0, tx - 1, span_x, ty - 1, span_y)}, "", false};
    Design design;
    design.cells = {leaf, middle, top};
    gen::write_design(proj, design);
    dmQuit();
}

// N leaves of a box on one of four masks each, the top cell calling every
// leaf once on a grid of 100 columns: one cell per call to check out,
// classify and expand.
void write_leaves(const std::string &dir, int n) {
    const std::string proj = start_bench(dir);
    Design design;
    Cell top{"top", {}, {}, {}, "", false};
    for (int i = 0; i < n; ++i) {
        const std::string name = "leaf" + std::to_string(i);
        design.cells.push_back({name, {{i % 4, 0, 4 + i % 5, 0, 3}}, {}, {}, "", false});
        top.calls.push_back(call("l" + std::to_string(i), name, 10 * (i % 100), 10 * (i / 100)));
    }
    design.cells.push_back(top);
    gen::write_design(proj, design);
    dmQuit();
}

// A top cell of one polygon, a comb of T sloped teeth of height H on a
// base 10 high: (0, 0), (4T, 0), (4T, 10), then for i from T - 1 down to
// 0 the tooth (4i + 3, 10), (4i + 2, 10 + H), (4i + 1, 10 + H), (4i, 10).
// Each of the H rows of the teeth is crossed by 2T edges; with -d and one
// sample it gives 2T + 1 boxes.
void write_comb(const std::string &dir, int teeth, int height) {
    const std::string proj = start_bench(dir, {{"m0", 0}});
    gen::Nor comb{0, 1, {{0, 0}, {4.0 * teeth, 0}, {4.0 * teeth, 10}}};
    for (int i = teeth - 1; i >= 0; --i) {
        const double x = 4.0 * i, top = 10.0 + height;
        comb.points.insert(comb.points.end(), {{x + 3, 10}, {x + 2, top}, {x + 1, top}, {x, 10}});
    }
    Cell top{"top", {}, {}, {}, "", false, {comb}};
    Design design;
    design.cells = {top};
    gen::write_design(proj, design);
    dmQuit();
}

// A library of N cells that call no cell and that no cell calls, each of
// one box, and an empty project to import them into: every cell of the
// library is a root. The project's "projlist" and imported-cell lists,
// which name the library by its absolute path, are left to the caller.
void write_library(const std::string &dir, int n) {
    const std::string install = dir + "/install", proj = dir + "/chip", lib = dir + "/lib";
    make_top(dir);
    gen::make_installation(install, bench_masks);
    gen::make_project(proj);
    gen::make_project(lib);
    start_library(install);
    Design design;
    for (int i = 0; i < n; ++i)
        design.cells.push_back({"cell" + std::to_string(i), {{i % 4, 0, 4 + i % 5, 0, 3}}, {}, {}, "", false});
    gen::write_design(lib, design);
    dmQuit();
}

int count(const std::string &proj, const std::string &cell) {
    setenv("OKVPATH", "/", 0);
    dmInit("okvgen");
    for (const auto &[name, records] : gen::count_output_records(proj, cell))
        std::printf("%-14s %ld\n", name.c_str(), records);
    dmQuit();
    return 0;
}

int usage() {
    std::fprintf(stderr,
                 "usage: okvgen demo DIR | okvgen bench DIR B NX NY TX TY | okvgen discbench DIR R NX NY TX TY | "
                 "okvgen leaves DIR N | okvgen comb DIR T H | okvgen library DIR N | "
                 "okvgen count PROJECT CELL\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    try {
        const std::string what = argc > 1 ? argv[1] : "";
        if (what == "demo" && argc == 3) {
            write_demo(argv[2]);
            return 0;
        }
        if (what == "bench" && argc == 8) {
            write_bench(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]),
                        std::atoi(argv[6]), std::atoi(argv[7]));
            return 0;
        }
        if (what == "discbench" && argc == 8) {
            write_disc_bench(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]),
                             std::atoi(argv[6]), std::atoi(argv[7]));
            return 0;
        }
        if (what == "leaves" && argc == 4) {
            write_leaves(argv[2], std::atoi(argv[3]));
            return 0;
        }
        if (what == "comb" && argc == 5) {
            write_comb(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
            return 0;
        }
        if (what == "library" && argc == 4) {
            write_library(argv[2], std::atoi(argv[3]));
            return 0;
        }
        if (what == "count" && argc == 4) return count(argv[2], argv[3]);
        return usage();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
