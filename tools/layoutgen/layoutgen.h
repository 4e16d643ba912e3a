// A small generator of layout projects, written through the design-data
// library itself: cells with boxes, model calls (arrays, rotations,
// mirrors, imported cells), macro and device-model markers. Shared by the
// end-to-end tests, the demo and the benchmark.
#ifndef TOOLS_LAYOUTGEN_LAYOUTGEN_H
#define TOOLS_LAYOUTGEN_LAYOUTGEN_H

#include <map>
#include <string>
#include <vector>

namespace gen {

struct Bbox {
    int xl = 0, xr = 0, yb = 0, yt = 0;
};

struct Box {
    int mask = 0;
    int xl = 0, xr = 0, yb = 0, yt = 0;
    int dx = 0, nx = 0, dy = 0, ny = 0;
};

// The eight orientations of a model call: quarter turns, then the same
// mirrored in x.
struct Orient {
    int m0, m1, m3, m4;
};
extern const Orient orientations[8];

struct Call {
    std::string inst;  // instance name
    std::string cell;  // the called cell (its local name when imported)
    int m[6] = {1, 0, 0, 0, 1, 0};
    int dx = 0, nx = 0, dy = 0, ny = 0;
    bool imported = false;
};

// A call of cell at (x, y) with an orientation and an array.
Call call(const std::string &inst, const std::string &cell, int x = 0, int y = 0, int orient = 0,
          int nx = 0, int dx = 0, int ny = 0, int dy = 0);

struct Cell {
    std::string name;
    std::vector<Box> boxes;
    std::vector<Box> boxes3d;  // written to "3Dbox" when not empty
    std::vector<Call> calls;
    std::string is_macro;  // the "is_macro" line; empty: no such stream
    bool devmod = false;   // a circuit view with a "devmod" stream
};

// The cells of one project, written leaves first. Calls of imported cells
// take their bounding box from extern_bboxes (by local name).
struct Design {
    std::vector<Cell> cells;
    std::map<std::string, Bbox> extern_bboxes;
};

// The bounding box of every cell of the design, by name.
std::map<std::string, Bbox> bounding_boxes(const Design &design);

// Writes every cell of the design into the project at dir: info, box, mc,
// term and nor streams, and the optional ones. The library must be
// initialised; the project directory must hold its .dmrc.
void write_design(const std::string &dir, const Design &design);

// Appends "local remote path" to the project's layout imported-cell list.
void add_import(const std::string &dir, const std::string &local, const std::string &remote,
                const std::string &remote_dir);

// Makes a project directory: .dmrc (release 301, the process id, samples
// default) and the three views with empty cell lists.
void make_project(const std::string &dir, int procid, int default_samples = 1);

// Makes an installation: a process list with process 1 of the given masks
// (name, kind) and a clean-up program that only logs its arguments.
void make_installation(const std::string &dir, const std::vector<std::pair<std::string, int>> &masks);

// Number of records of each stream the expander writes into a cell, read
// back through the library, in a fixed order: name and count.
std::vector<std::pair<std::string, long>> count_output_records(const std::string &dir,
                                                              const std::string &cell);

}  // namespace gen

#endif
