// The design-data layer of the test support, over the base layer: a
// temporary installation for OKVPATH, a project builder, the library started
// afresh for a test, the cell writer and its records, a record stream over a
// temporary file, and the recording dmError hook.
#ifndef TESTS_SUPPORT_DM_TESTDM_H
#define TESTS_SUPPORT_DM_TESTDM_H

#include <cstdio>
#include <string>
#include <vector>

#include "designdata/dm.h"
#include "layoutgen.h"
#include "testbase.h"

namespace ts {

// ------------------------------------------------------ installation

using Mask = gen::Mask;
using gen::maskdata_text;

// The default mask table of process 1: four masks, one of kind 1.
std::vector<Mask> default_masks();

// A temporary installation directory: share/lib/process/processlist, one
// process directory per process with its maskdata, and a stand-in clean-up
// program linux-2.6-i686/bin/scrovel that appends its arguments, one run
// per line, to the file scrovel_log().
class Installation {
public:
    // Process 1 named "testproc" with default_masks().
    Installation();
    const std::string &path() const { return dir_.path(); }
    // Adds a process to the list and writes its maskdata.
    void add_process(int id, const std::string &name, const std::vector<Mask> &masks);
    std::string process_dir(const std::string &name) const;
    void write_processlist(const std::string &content);
    std::string processlist_path() const;
    std::string scrovel_log() const;
    // What the stand-in recorded: one entry per run, its arguments joined by blanks.
    std::vector<std::string> scrovel_runs() const;

private:
    TempDir dir_;
    std::string processlist_;
};

// ---------------------------------------------------------- projects

using Dmrc = gen::Dmrc;

// A project directory with .dmrc, the three view directories and their cell
// lists; cells are directories listed in their view's celllist.
class Project {
public:
    // Makes the project at dir (created when missing).
    explicit Project(const std::string &dir, const Dmrc &rc = Dmrc());
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }
    void write_dmrc(const std::string &content);
    // Creates view/cell and appends the name to view/celllist.
    void add_cell(const std::string &view, const std::string &cell);
    // Writes the raw bytes of a stream file of a cell (the cell directory is made).
    void write_stream(const std::string &view, const std::string &cell, const std::string &stream,
                      const std::string &bytes);
    std::string read_stream(const std::string &view, const std::string &cell,
                            const std::string &stream) const;
    std::string stream_path(const std::string &view, const std::string &cell,
                            const std::string &stream) const;

private:
    std::string path_;
};

// ------------------------------------------------------ cell writer

// Starts the design-data library afresh against inst: dmQuit closes what
// the library holds, then dmInit runs with OKVPATH set to inst for the call.
void init_library(const Installation &inst, const char *toolname = "tests");

// The cell writer of the project generator (gen::CellWriter), reporting
// what its destructor's finish() throws as a test failure.
//
//     ts::CellWriter top(project.path(), "layout", "top");
//     top.open("info").put(ts::info(0, 100, 0, 50));
//     top.open("box").put(ts::box(1, 0, 10, 0, 10)).put(ts::box(2, 5, 8, 5, 8));
//     top.open("mc").put(ts::mc("i1", "leaf", {1, 0, 20, 0, 1, 0}, {0, 10, 0, 10}));
//     top.finish();
class CellWriter : public gen::CellWriter {
public:
    using gen::CellWriter::CellWriter;
    ~CellWriter();
};

// Records for CellWriter::put: a bounding box, boxes and terminals without
// repetition.
struct geo_info info(int bxl, int bxr, int byb, int byt);
struct geo_box box(int mask_no, int xl, int xr, int yb, int yt);
struct geo_term term(const std::string &name, int mask_no, int xl, int xr, int yb, int yt);

// The cell "top" holding one polygon on mask 0 of `points` points on a
// circle of radius 10^6: an element whose scan conversion needs memory in
// proportion to its points.
gen::Cell circle_polygon_cell(int points);
// A model call of cell with the transform mtx (6 integers) and the stored
// bounding box bbox (bxl, bxr, byb, byt).
struct geo_mc mc(const std::string &inst, const std::string &cell, const std::vector<int> &mtx,
                 const std::vector<int> &bbox, bool imported = false);

// ------------------------------------------------------ record streams

// A design-data stream key over an anonymous temporary file, for the tests
// of the record formats and of the programs' record readers: the key of a
// cell of a project with the chosen release, without a project on disk or a
// check-out (the format functions use only the project's release and the
// key's file).
class MemStream {
public:
    explicit MemStream(int release = 302);
    ~MemStream();
    MemStream(const MemStream &) = delete;
    MemStream &operator=(const MemStream &) = delete;

    DmStreamKey *key() { return &key_; }
    FILE *fp() { return key_.fp; }
    int put(int format) { return dmPutDesignData(&key_, format); }
    int get(int format) { return dmGetDesignData(&key_, format); }
    // The bytes from offset from to the end; the position stays.
    std::string bytes(long from = 0);
    // Replaces the contents by bytes; reading starts at the beginning.
    void load(const std::string &bytes);
    // Reads from the start from now on.
    void rewind();

private:
    DmProjectKey project_{};
    DmCellKey cell_{};
    DmStreamKey key_{};
};

// ----------------------------------------------------------- hook

// What the test binary's dmError hook has received since the last clear.
std::vector<std::string> &hook_calls();
void clear_hook_calls();

}  // namespace ts

#endif
