// A small generator of layout projects, written through the design-data
// library itself: installation and project files, a cell writer and reader
// over the library, and designs of cells with boxes, model calls (arrays,
// rotations, mirrors, imported cells), macro and device-model markers.
// Shared by the test support, the end-to-end tests, the demo and the
// benchmark.
#ifndef TOOLS_LAYOUTGEN_LAYOUTGEN_H
#define TOOLS_LAYOUTGEN_LAYOUTGEN_H

#include <array>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "designdata/dm.h"

namespace gen {

// ------------------------------------------- installation and project files

struct Mask {
    std::string name;
    int kind = 0;
};

// The text of a maskdata file for these masks (a comment and a header line,
// then one unnumbered mask line per mask).
std::string maskdata_text(const std::vector<Mask> &masks);

// Makes the process directory share/lib/process/NAME of an installation with
// its maskdata; the process list is the caller's.
void write_process(const std::string &install, const std::string &name, const std::vector<Mask> &masks);

// Makes the installation's stand-in clean-up program linux-2.6-i686/bin/
// scrovel, which appends its arguments, one run per line, to the file log
// (a relative log: relative to the installation, wherever it is run).
void write_scrovel(const std::string &install, const std::string &log);

// Makes an installation: a process list with process 1 of the given masks
// and the stand-in clean-up program logging to its scrovel.log.
void make_installation(const std::string &dir, const std::vector<Mask> &masks,
                       const std::string &process_name = "genproc");

// The four lines of a project's .dmrc.
struct Dmrc {
    std::string release = "301";
    std::string process = "1";  // a process id, or a process directory path
    std::string real = "0.5";
    std::string samples = "1";
    std::string text() const;
};

// Makes a project directory (created when missing): .dmrc and the three
// views with empty cell lists.
void make_project(const std::string &dir, const Dmrc &rc = Dmrc());

// Appends "local remote path" to the project's layout imported-cell list.
void add_import(const std::string &dir, const std::string &local, const std::string &remote,
                const std::string &remote_dir);

// ------------------------------------------------- cells through the library

// Writes the streams of one cell through the library itself: the project is
// opened with dmOpenProject (and closed by the last writer to finish, unless
// it was open already), the cell checked out as "working" with DM_CO_UPDATE
// (a new cell is made and entered in the view's cell list) and checked in by
// finish() or the destructor. Each record is written by dmPutDesignData from
// the format's global record. A failing library call throws
// std::runtime_error; the destructor reports what finish() throws on
// standard error.
//
//     gen::CellWriter top(project_dir, "layout", "top");
//     top.open("info").put(info_record);
//     top.open("box").put(box1).put(box2);
//     top.finish();
class CellWriter {
public:
    CellWriter(const std::string &project_dir, const std::string &view, const std::string &cell);
    ~CellWriter();
    CellWriter(const CellWriter &) = delete;
    CellWriter &operator=(const CellWriter &) = delete;

    // Opens a stream, closing the one before ("info2"/"info3" rewrite "info").
    CellWriter &open(const std::string &stream, const char *mode = "w");
    // Writes the global record of format, filled by the caller.
    CellWriter &put(int format);
    // Copies a record into its global record and writes it.
    CellWriter &put(const struct geo_info &r);
    CellWriter &put(const struct geo_box &r);
    CellWriter &put(const struct geo_mc &r);
    CellWriter &put(const struct geo_term &r);
    CellWriter &put(const struct geo_nor_head &r);
    CellWriter &put(const struct geo_nor_point &r);
    CellWriter &put(const struct geo_annotations &r);
    // Writes text as it stands into the open stream.
    CellWriter &print(const std::string &text);
    // Closes the open stream, checks the cell in, closes the project.
    void finish();
    DmCellKey *key() const { return cell_; }

private:
    void close_stream();
    bool release_project();
    DmProjectKey *project_ = nullptr;
    bool own_project_ = false;
    DmCellKey *cell_ = nullptr;
    DmStreamKey *stream_ = nullptr;
};

// A layout cell checked out read-only, for reading its streams back. When
// the project or the cell cannot be opened (reported through the hook),
// every read finds nothing.
class CellReader {
public:
    CellReader(const std::string &project_dir, const std::string &cell);
    ~CellReader();
    CellReader(const CellReader &) = delete;
    CellReader &operator=(const CellReader &) = delete;

    // Reads records of format from the stream, at most limit of them (-1:
    // all), calling fn after each with the open stream; returns how many
    // were read, -1 when the stream cannot be opened.
    long each(const std::string &stream, int format, const std::function<void(DmStreamKey *)> &fn = nullptr,
              long limit = -1) const;
    bool ok() const { return key_ != nullptr; }
    // Lines of a text stream; -1 when it cannot be opened.
    long lines(const std::string &stream) const;

private:
    DmProjectKey *project_ = nullptr;
    DmCellKey *key_ = nullptr;
};

// ----------------------------------------------------------------- designs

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

// A non-orthogonal element of the "nor" stream: its header and its point
// records as stored (type 1, 2 point lists, 3 circle, 4 rectangle at 45
// degrees, 5 wire), repeated nx more times at step dx and ny at dy.
struct Nor {
    int mask = 0;
    int type = 1;
    std::vector<std::array<double, 2>> points;
    int nx = 0, ny = 0;
    double dx = 0, dy = 0;
    int no_xy = -1;  // the header's point count; -1: the number of points
};

// A terminal of the "term" or "netterm" stream: a named box on a mask with
// its array.
struct Term {
    std::string name;
    int mask = 0;
    int xl = 0, xr = 0, yb = 0, yt = 0;
    int dx = 0, nx = 0, dy = 0, ny = 0;
};

// A label of the "annotations" stream (a record of kind 3); an empty text
// is stored as "~".
struct Label {
    std::string name, text;
    int mask = 0;
    double x = 0, y = 0;
};

struct Cell {
    std::string name;
    std::vector<Box> boxes;
    std::vector<Box> boxes3d;  // written to "3Dbox" when not empty
    std::vector<Call> calls;
    std::string is_macro;  // the "is_macro" line; empty: no such stream
    bool devmod = false;   // a circuit view with a "devmod" stream
    std::vector<Nor> nors = {};  // written to "nor"
    std::vector<Term> terms = {};  // written to "term"; inside the bounding box
    std::vector<Term> netterms = {};  // written to "netterm" when not empty
    std::vector<Label> labels = {};   // written to "annotations" when not empty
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

// Number of records of each stream the expander writes into a cell, read
// back through the library, in a fixed order: name and count.
std::vector<std::pair<std::string, long>> count_output_records(const std::string &dir,
                                                              const std::string &cell);

}  // namespace gen

#endif
