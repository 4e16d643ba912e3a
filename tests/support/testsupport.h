// Test support shared by every test: temporary directories, a temporary
// installation for OKVPATH, a project builder, environment guards, and
// runners that execute a function or a program in a child process and
// capture its exit status and output.
#ifndef TESTS_SUPPORT_TESTSUPPORT_H
#define TESTS_SUPPORT_TESTSUPPORT_H

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "designdata/dm.h"
#include "layoutgen.h"

namespace ts {

// ------------------------------------------------------------ files

// A fresh directory below /tmp, removed with everything in it at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void write_file(const std::string &path, const std::string &content);
void append_file(const std::string &path, const std::string &content);
std::string read_file(const std::string &path);
bool exists(const std::string &path);
void make_dirs(const std::string &path);  // like mkdir -p
void remove_tree(const std::string &path);
std::vector<std::string> split_lines(const std::string &text);
// The path with every link resolved; the path itself when it does not exist.
std::string real_path(const std::string &path);
// The process's working directory.
std::string current_dir();
// Makes a directory below base whose path is longer than length characters.
std::string make_deep_dir(const std::string &base, std::size_t length);
// Bytes as upper-case hexadecimal pairs separated by blanks ("1E 0E EF").
std::string hex(const std::string &bytes);

// ------------------------------------------------------- environment

// Sets or unsets environment variables and restores them at the end.
class EnvGuard {
public:
    EnvGuard() = default;
    ~EnvGuard();
    EnvGuard(const EnvGuard &) = delete;
    EnvGuard &operator=(const EnvGuard &) = delete;
    EnvGuard &set(const std::string &name, const std::string &value);
    EnvGuard &unset(const std::string &name);

private:
    void remember(const std::string &name);
    std::map<std::string, std::optional<std::string>> saved_;
};

// Changes the working directory and changes back at the end.
class CwdGuard {
public:
    explicit CwdGuard(const std::string &dir);
    ~CwdGuard();
    CwdGuard(const CwdGuard &) = delete;
    CwdGuard &operator=(const CwdGuard &) = delete;

private:
    std::string saved_;
};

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

// ---------------------------------------------------- child processes

struct ChildResult {
    int status = 0;  // raw wait status
    std::string out;
    std::string err;
    bool exited() const;
    int exit_code() const;  // -1 when not exited normally
    bool signaled() const;
    int signal() const;
};

// Runs fn in a forked child with standard output and error captured; the
// child exits with 0 when fn returns.
ChildResult run_in_child(const std::function<void()> &fn, const std::string &stdin_text = "");

struct ProgramRun {
    std::vector<std::string> argv;        // argv[0] is the program path
    std::string cwd;                      // empty: the current directory
    std::map<std::string, std::string> env_set;
    std::vector<std::string> env_unset;
    std::string stdin_text;
    int timeout_seconds = 60;
    // Called in the parent with the child's pid once it runs (for signals).
    std::function<void(int pid)> on_start;
};

ChildResult run_program(const ProgramRun &run);

// The directory of built programs (from OKV_BUILD_DIR, set by the test run).
std::string build_dir();

// The path of a built program: build_dir()/programs/NAME/NAME.
std::string program_path(const std::string &name);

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
// A model call of cell with the transform mtx (6 integers) and the stored
// bounding box bbox (bxl, bxr, byb, byt).
struct geo_mc mc(const std::string &inst, const std::string &cell, const std::vector<int> &mtx,
                 const std::vector<int> &bbox, bool imported = false);

// ----------------------------------------------------------- hook

// What the test binary's dmError hook has received since the last clear.
std::vector<std::string> &hook_calls();
void clear_hook_calls();

}  // namespace ts

#endif
