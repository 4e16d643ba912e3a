// End-to-end tests of the cell importer: the built program run on generated
// current and library projects, checking its exit status, standard error and
// the imported-cell lists and cell-status files it leaves, byte for byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "designdata/internal.h"
#include "testdm.h"

namespace {

const char *const views[] = {"layout", "circuit", "floorplan"};

const std::string usage_text =
    "\nUsage: quenlit -c|f|l -a|i|r [-p prefix] project"
    "\n   or: quenlit -c|f|l project remote [local]\n\n";
const std::string aborted = "quenlit: -- program aborted --\n";
const std::string finished = "quenlit: -- program finished --\n";

std::string canonical(const std::string &path) {
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) ? buf : path;
}

// Every regular file below dir with its content, by path.
std::map<std::string, std::string> files_below(const std::string &dir) {
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file()) files[it->path().string()] = ts::read_file(it->path().string());
    return files;
}

// A current project "cur" with empty imported-cell lists in every view and a
// project list naming the library project "lib" (cells a and b in every
// view), in a fresh directory of a fresh installation.
struct World {
    explicit World(const std::string &library_name = "lib", bool cells_a_b = true)
        : cur(dir / "cur"), lib(dir / library_name) {
        for (const char *view : views) {
            ts::write_file(cur / view + "/quenlitlist", "");
            if (!cells_a_b) continue;
            lib.add_cell(view, "a");
            lib.add_cell(view, "b");
        }
        L = canonical(lib.path());
        C = canonical(cur.path());
        ts::write_file(cur / "projlist", L + "\n");
    }

    // A run of quenlit with args in the current project, input its answers.
    ts::ProgramRun program_run(const std::vector<std::string> &args, const std::string &input = "") const {
        ts::ProgramRun r;
        r.argv = {ts::program_path("quenlit")};
        r.argv.insert(r.argv.end(), args.begin(), args.end());
        r.cwd = cur.path();
        r.env_set = {{"OKVPATH", install.path()}};
        r.env_unset = {"CWD"};
        r.stdin_text = input;
        return r;
    }

    ts::ChildResult run(const std::vector<std::string> &args, const std::string &input = "") {
        before = untouched();
        return ts::run_program(program_run(args, input));
    }

    // A run with the file-size limit at limit bytes, set on the program
    // while it waits at a barrier before it starts: a write beyond the limit
    // fails with EFBIG, as the program ignores SIGXFSZ.
    ts::ChildResult run_limited(rlim_t limit, const std::vector<std::string> &args) {
        before = untouched();
        ts::Barrier barrier;
        ts::ProgramRun run = program_run(args);
        run.barrier = &barrier;
        run.on_start = [&](int pid) {
            const struct rlimit l = {limit, limit};
            EXPECT_EQ(prlimit(pid, RLIMIT_FSIZE, &l, nullptr), 0);
            barrier.release();
        };
        return ts::run_program(run);
    }

    std::string list(const std::string &view) const { return ts::read_file(cur / view + "/quenlitlist"); }
    std::string lists() const { return list("layout") + "|" + list("circuit") + "|" + list("floorplan"); }

    // The files of both projects that a run may not change: all but the
    // current project's imported-cell lists and cell-status file.
    std::map<std::string, std::string> untouched() const {
        std::map<std::string, std::string> files = files_below(cur.path());
        files.merge(files_below(lib.path()));
        for (const char *view : views) files.erase(cur / view + "/quenlitlist");
        files.erase(cur / ".dmxdata");
        return files;
    }

    // The text with %L, %C, %D and %I replaced by the canonical library,
    // current and enclosing directory paths and the installation path.
    std::string expand(std::string text) const {
        const std::pair<const char *, std::string> marks[] = {
            {"%L", L}, {"%C", C}, {"%D", canonical(dir.path())}, {"%I", install.path()}};
        for (const auto &[mark, value] : marks)
            for (std::size_t at; (at = text.find(mark)) != std::string::npos;)
                text.replace(at, 2, value);
        return text;
    }

    ts::Installation install;
    ts::TempDir dir;
    ts::Project cur;
    ts::Project lib;
    std::string L, C;
    std::map<std::string, std::string> before;  // untouched() at the last run
};

// A cell-status file with every time stamp of this century shown as T;
// the small stamps of lines the test wrote itself stay as they are.
std::string stamps_masked(const std::string &text) {
    return std::regex_replace(text, std::regex(" [1-9][0-9]{9} "), " T ");
}

struct Expected {
    int status;
    std::string err;    // with the marks of World::expand
    std::string lists;  // layout|circuit|floorplan lists, with the marks
};

void check(World &w, const ts::ChildResult &r, const Expected &e) {
    EXPECT_EQ(r.exit_code(), e.status);
    EXPECT_EQ(r.err, w.expand(e.err));
    EXPECT_EQ(w.lists(), w.expand(e.lists));
    EXPECT_FALSE(w.before.empty());
    EXPECT_EQ(w.untouched(), w.before);
}

TEST(QuenlitCommandLine, ErrorsPrintTheirMessageAndUsage) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {{}, "quenlit: illegal number of arguments specified\n" + usage_text},
        {{"-l"}, "quenlit: no library project specified\n" + usage_text},
        {{"lib", "a"}, "quenlit: no view specified\n" + usage_text},
        {{"-l", "lib"}, "quenlit: no remote cell name specified\n" + usage_text},
        {{"-l", "lib", "-p"}, "quenlit: no remote cell name specified\n" + usage_text},
        {{"-lx", "lib", "a"}, usage_text},
        {{"-a", "lib"}, "quenlit: no view specified\n" + usage_text},
        {{"-l", "-a"}, "quenlit: no library project specified\n" + usage_text},
        {{"-l", "-p", "1x", "lib"}, "quenlit: 1x: bad name\nquenlit: prefix '1x' not allowed\n"},
        {{"-l", "-p", std::string(300, 'p'), "lib"},
         "quenlit: prefix '" + std::string(300, 'p') + "' not allowed\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        World w;
        ts::ChildResult r = w.run(c.args);
        EXPECT_EQ(r.exit_code(), 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(w.lists(), "||");
    }
}

TEST(QuenlitSingleCell, ImportsOrRejectsOneNamedCell) {
    struct Case {
        std::vector<std::string> args;  // %L stands for the library path
        Expected expected;
    };
    const std::string old = "old a /elsewhere\n";
    const Case cases[] = {
        {{"-l", "%L", "a"}, {0, "", old + "a a %L\n||"}},
        {{"-lc", "%L", "b", "n"}, {0, "", old + "n b %L\n|n b %L\n|"}},
        {{"-fl", "-", "../lib", "a"}, {0, "", old + "a a %L\n||a a %L\n"}},
        {{"-l", "%L", "a", "x", "extra"},
         {0, "quenlit: warning: extra argument 'extra' ignored\n", old + "x a %L\n||"}},
        {{"-l", "%L", "zz"},
         {0,
          "quenlit: cell 'zz' not found in '%L/layout/celllist'\n"
          "quenlit: warning: 'zz' not added to view 'layout'\n",
          old + "||"}},
        {{"-l", "%L", "a", "own"},
         {0,
          "quenlit: cell 'own' found in './layout/celllist'\n"
          "quenlit: warning: 'own' not added to view 'layout'\n",
          old + "||"}},
        {{"-lc", "%L", "a", "old"},
         {0, "quenlit: cell 'old' already imported in view 'layout'\n", old + "|old a %L\n|"}},
        {{"-l", "%L", "a", "with blank"},
         {0, "quenlit: warning: 'with blank' not added to view 'layout'\n", old + "||"}},
        {{"-l", "%L", "a/b"},
         {1, "quenlit: a/b: bad name\nquenlit: remote cell name 'a/b' illegal\n" + aborted,
          old + "||"}},
        {{"-l", "%L", "a", ".."},
         {1, "quenlit: ..: bad name\nquenlit: local cell name '..' illegal\n" + aborted,
          old + "||"}},
        {{"-l", "%D/none", "a"},
         {1,
          "quenlit: dmOpenProject: error in system call: No such file or directory\n"
          "quenlit: '%D/none' is no valid project\n" +
              aborted,
          old + "||"}},
        {{"-l", ".", "a"}, {1, "quenlit: '.' is the current project\n" + aborted, old + "||"}},
        {{"-l", "/" + std::string(1100, 'x'), "a"},
         {1, "quenlit: too long project path name\n" + aborted, old + "||"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        World w;
        w.cur.add_cell("layout", "own");
        ts::write_file(w.cur / "layout/quenlitlist", old);
        std::vector<std::string> args;
        for (const std::string &a : c.args) args.push_back(w.expand(a));
        check(w, w.run(args), c.expected);
        EXPECT_FALSE(ts::exists(w.cur / ".dmxdata"));
    }
}

// Files that make the run end before anything is imported.
TEST(QuenlitSingleCell, FatalChecksOfProjectsAndLists) {
    struct Case {
        const char *what;
        std::function<void(World &)> arrange;
        std::string err;
        std::vector<std::string> args = {"-l", "%L", "a"};
    };
    const Case cases[] = {
        {"no projlist", [](World &w) { std::remove((w.cur / "projlist").c_str()); },
         "quenlit: error: cannot read file './projlist'\n" + aborted},
        {"library not listed", [](World &w) { ts::write_file(w.cur / "projlist", "/x\n"); },
         "quenlit: path '%L' not found in 'projlist'\n" + aborted},
        {"listed with a trailing blank",
         [](World &w) { ts::write_file(w.cur / "projlist", w.L + " \n"); },
         "quenlit: path '%L' not found in 'projlist'\n" + aborted},
        {"last line without newline loses a character",
         [](World &w) { ts::write_file(w.cur / "projlist", "# libraries\n" + w.L); },
         "quenlit: path '%L' not found in 'projlist'\n" + aborted},
        {"a long line ending in the path is no match",
         [](World &w) { ts::write_file(w.cur / "projlist", std::string(2000, '/') + w.L + "\n"); },
         "quenlit: path '%L' not found in 'projlist'\n" + aborted},
        {"no imported-cell list",
         [](World &w) { std::remove((w.cur / "layout/quenlitlist").c_str()); },
         "quenlit: error: cannot read file '%C/layout/quenlitlist'\n" + aborted},
        {"no own cell list", [](World &w) { std::remove((w.cur / "layout/celllist").c_str()); },
         "quenlit: _dmCelllist: no celllist present\n"
         "quenlit: error: cannot read file './layout/celllist'\n" +
             aborted},
        {"no view directory to lock", [](World &w) { ts::remove_tree(w.cur / "layout"); },
         "quenlit: _dmCelllist: no celllist present\n"
         "quenlit: error: cannot read file './layout/celllist'\n" +
             aborted},
        {"no library cell list", [](World &w) { std::remove((w.lib / "layout/celllist").c_str()); },
         "quenlit: _dmCelllist: no celllist present\n"
         "quenlit: error: cannot read file '%L/layout/celllist'\n" +
             aborted},
        {"process data not available",
         [](World &w) {
             ts::write_file(w.cur / ".dmxdata", "");
             w.cur.write_dmrc("301\n99\n0.5\n1\n");
         },
         "quenlit: _dmGetProcPath: unknown process id\n" + aborted},
        {"working directory not a project", [](World &w) { std::remove((w.cur / ".dmrc").c_str()); },
         "quenlit: %C: cannot open file .dmrc\nquenlit: the cwd is no valid project\n" + aborted},
        {"no installation", [](World &w) { ts::remove_tree(w.install.path()); },
         "Cannot chdir to OKVPATH `%I'.\nPlease set your environment OKVPATH correctly.\n"},
        {"all cells: library not listed", [](World &w) { ts::write_file(w.cur / "projlist", "/x\n"); },
         "quenlit: path '%L' not found in 'projlist'\n" + aborted, {"-la", "%L"}},
        {"all cells: no library cell list",
         [](World &w) { std::remove((w.lib / "circuit/celllist").c_str()); },
         "quenlit: _dmCelllist: no celllist present\n"
         "quenlit: error: cannot read file '%L/circuit/celllist'\n" +
             aborted,
         {"-ca", "%L"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        World w;
        c.arrange(w);
        std::vector<std::string> args;
        for (const std::string &a : c.args) args.push_back(w.expand(a));
        ts::ChildResult r = w.run(args);
        EXPECT_EQ(r.exit_code(), 1);
        EXPECT_EQ(r.err, w.expand(c.err));
        EXPECT_EQ(ts::exists(w.cur / "layout/quenlitlist") ? w.list("layout") : "", "");
        EXPECT_EQ(w.untouched(), w.before);
    }
}

TEST(QuenlitSingleCell, ListLinesRoundTripThroughTheLibraryReader) {
    // A '$' of the library path is doubled; a piece of a line that a write
    // cut short left at the end of the list is cut back before the new line.
    World w("li$b");
    ts::write_file(w.cur / "layout/quenlitlist", "x a /p\nw a /");
    ts::ChildResult r = w.run({"-l", w.L, "a", "y"});
    EXPECT_EQ(r.exit_code(), 0);
    EXPECT_EQ(r.err, "");
    std::string doubled = w.L;
    doubled.replace(doubled.find('$'), 1, "$$");
    EXPECT_EQ(w.list("layout"), "x a /p\ny a " + doubled + "\n");

    ts::init_library(w.install);
    DmProjectKey *key = dmOpenProject(w.cur.path().c_str(), DM_PROJ_READ);
    ASSERT_NE(key, nullptr);
    auto **entries = static_cast<DmImportedCell **>(dmGetMetaDesignData(DM_META_IMPORTED, key, "layout"));
    ASSERT_NE(entries, nullptr);
    ASSERT_NE(entries[1], nullptr);
    EXPECT_STREQ(entries[1]->local_name, "y");
    EXPECT_STREQ(entries[1]->remote_path, w.L.c_str());
    dmQuit();
}

TEST(QuenlitSingleCell, CurrentProjectIsTheOneNamedByCwd) {
    // The working directory is elsewhere; CWD names the current project, and
    // its lists are the ones checked and written.
    World w;
    ts::ProgramRun r;
    r.argv = {ts::program_path("quenlit"), "-l", w.L, "a"};
    r.cwd = w.dir.path();
    r.env_set = {{"OKVPATH", w.install.path()}, {"CWD", w.cur.path()}};
    ts::ChildResult result = ts::run_program(r);
    EXPECT_EQ(result.exit_code(), 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(w.list("layout"), "a a " + w.L + "\n");
}

// A file-size limit that lets no byte of the list's line through, or only a
// part of it in the line's one write: the list is taken back to where the
// line began, which no other importer can have appended to while this one
// holds the view, and the run ends before any status line.
TEST(QuenlitSingleCell, FailedListWriteEndsTheRunBeforeAnyStatusLine) {
    World w;
    const std::string program = ts::program_path("quenlit");
    const struct {
        const char *what;
        rlim_t limit;  // the list holds 7 bytes
    } limits[] = {{"no byte written", 7}, {"a part written", 10}};
    for (const auto &l : limits)
        // Whether the caller ignores SIGXFSZ or leaves it at its default,
        // which would end the program at the first write beyond the limit.
        for (const auto disposition : {SIG_IGN, SIG_DFL}) {
            SCOPED_TRACE(std::string(l.what) + ", SIGXFSZ " + (disposition == SIG_IGN ? "ignored" : "default"));
            ts::write_file(w.cur / "layout/quenlitlist", "x a /p\n");
            ts::write_file(w.cur / ".dmxdata", "");
            ts::ChildResult r = ts::run_in_child([&] {
                if (chdir(w.cur.path().c_str()) != 0) std::_Exit(126);
                setenv("OKVPATH", w.install.path().c_str(), 1);
                unsetenv("CWD");
                std::signal(SIGXFSZ, disposition);
                struct rlimit limit;
                limit.rlim_cur = limit.rlim_max = l.limit;
                setrlimit(RLIMIT_FSIZE, &limit);
                execl(program.c_str(), program.c_str(), "-l", w.L.c_str(), "a",
                      static_cast<char *>(nullptr));
                std::_Exit(127);
            });
            EXPECT_FALSE(r.signaled()) << "signal " << r.signal();
            EXPECT_EQ(r.exit_code(), 1);
            EXPECT_EQ(r.err, w.expand("quenlit: %C/layout/quenlitlist: error in system call: File too large\n" +
                                      aborted));
            EXPECT_EQ(w.list("layout"), "x a /p\n");
            EXPECT_EQ(ts::read_file(w.cur / ".dmxdata"), "");
        }
}

TEST(QuenlitSingleCell, LinkedListIsAFailedOpenAndItsTargetStays) {
    // A link in place of the list, to a file elsewhere or dangling: nothing
    // is appended where it points, and nothing in or above the project
    // changes.
    for (const bool dangling : {false, true}) {
        SCOPED_TRACE(dangling ? "dangling" : "linked to a file");
        World w;
        const std::string target = w.dir / "elsewhere", list = w.cur / "layout/quenlitlist";
        ts::write_file(target, "x a /p\n");
        std::remove(list.c_str());
        ASSERT_EQ(symlink((dangling ? w.dir / "created" : target).c_str(), list.c_str()), 0);
        const auto before = files_below(w.dir.path());
        ts::ChildResult r = w.run({"-l", w.L, "a"});
        EXPECT_EQ(r.exit_code(), 1);
        EXPECT_EQ(r.err, w.expand("quenlit: error: cannot read file '%C/layout/quenlitlist'\n" + aborted));
        EXPECT_EQ(files_below(w.dir.path()), before);
        EXPECT_EQ(ts::read_file(target), "x a /p\n");
        EXPECT_FALSE(ts::exists(w.dir / "created"));
        struct stat st;
        EXPECT_TRUE(lstat(list.c_str(), &st) == 0 && S_ISLNK(st.st_mode));
    }
}

TEST(QuenlitAllCells, ImportsEveryCellWithPrefixAndRejections) {
    struct Case {
        std::vector<std::string> args;
        Expected expected;
    };
    const Case cases[] = {
        {{"-a", "-l", "%L"}, {0, "", "p_a x /q\na a %L\nb b %L\n||"}},
        {{"-l", "-p", "p_", "%L", "extra"},
         {0,
          "quenlit: warning: extra argument 'extra' ignored\n"
          "quenlit: cell 'p_a' already imported in view 'layout'\n"
          "quenlit: cell 'p_b' found in './layout/celllist'\n"
          "quenlit: warning: 'p_b' not added to view 'layout'\n",
          "p_a x /q\n||"}},
        {{"-lf", "-p", "q", "%L"}, {0, "", "p_a x /q\nqa a %L\nqb b %L\n||qa a %L\nqb b %L\n"}},
        {{"-a", "-c", "%D/none"},
         {1,
          "quenlit: dmOpenProject: error in system call: No such file or directory\n"
          "quenlit: path '%D/none' is no valid project\n" +
              aborted,
          "p_a x /q\n||"}},
        {{"-a", "-c", "."}, {1, "quenlit: path '.' is the current project\n" + aborted, "p_a x /q\n||"}},
        // 32 characters make a prefix; with a cell name they are too long.
        {{"-l", "-p", std::string(32, 'q'), "%L"},
         {1, "quenlit: local cell name '" + std::string(32, 'q') + "a' illegal\n" + aborted,
          "p_a x /q\n||"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        World w;
        w.cur.add_cell("layout", "p_b");
        ts::write_file(w.cur / "layout/quenlitlist", "p_a x /q\n");
        std::vector<std::string> args;
        for (const std::string &a : c.args) args.push_back(w.expand(a));
        check(w, w.run(args), c.expected);
    }
}

TEST(QuenlitAllCells, StopsAtTheLimitOfImportedCells) {
    World w;
    std::string full;
    for (int i = 0; i < 5119; ++i) full += "c" + std::to_string(i) + " r /p\n";
    ts::write_file(w.cur / "layout/quenlitlist", full);
    // a is the 5120th entry; b would be the 5121st.
    ts::ChildResult r = w.run({"-la", w.L});
    EXPECT_EQ(r.exit_code(), 0);
    EXPECT_EQ(r.err,
              "quenlit: too many imported cells\n"
              "quenlit: warning: cell 'b' not added to view 'layout'\n");
    EXPECT_EQ(w.list("layout"), full + "a a " + w.L + "\n");
}

// Writes cell's model calls of callees into view of project through the
// library, in the view's model-call format.
void write_calls(const std::string &project, const std::string &view, const std::string &cell,
                 const std::vector<std::string> &callees) {
    ts::CellWriter writer(project, view, cell);
    writer.open("mc");
    for (const std::string &callee : callees) {
        if (view == "layout") {
            writer.put(ts::mc("i_" + callee, callee, {1, 0, 0, 0, 1, 0}, {0, 10, 0, 10}));
        } else if (view == "circuit") {
            cir_mc = {};
            std::snprintf(cir_mc.cell_name, sizeof cir_mc.cell_name, "%s", callee.c_str());
            writer.put(CIR_MC);
        } else {
            flp_mc = {};
            std::snprintf(flp_mc.cell_name, sizeof flp_mc.cell_name, "%s", callee.c_str());
            writer.put(FLP_MC);
        }
    }
    writer.finish();
}

TEST(QuenlitAllCells, RootsOnlyImportsCellsNoOtherCellCalls) {
    World w("lib", false);
    ts::init_library(w.install);
    write_calls(w.lib.path(), "layout", "top", {"mid", "leaf"});
    write_calls(w.lib.path(), "layout", "mid", {"leaf", "leaf"});
    write_calls(w.lib.path(), "layout", "leaf", {});
    write_calls(w.lib.path(), "layout", "self", {"self"});
    write_calls(w.lib.path(), "circuit", "amp", {"prim", "res"});
    write_calls(w.lib.path(), "circuit", "res", {});
    w.lib.add_cell("circuit", "prim");  // a primitive: "fterm" and no "mc"
    w.lib.write_stream("circuit", "prim", "fterm", "");
    write_calls(w.lib.path(), "floorplan", "plan", {"block"});
    write_calls(w.lib.path(), "floorplan", "block", {});
    dmQuit();
    ts::ChildResult r = w.run({"-lcfr", "-p", "r_", w.L});
    EXPECT_EQ(r.exit_code(), 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(w.untouched(), w.before);
    EXPECT_EQ(w.lists(), w.expand("r_top top %L\nr_self self %L\n|r_amp amp %L\n|r_plan plan %L\n"));

    // A listed cell without "mc" fails the root tests that read it (those of
    // top and self); its own test does not read it, and nobody calls it.
    w.lib.add_cell("layout", "nomc");
    ts::write_file(w.cur / "layout/quenlitlist", "");
    r = w.run({"-lr", w.L});
    EXPECT_EQ(r.exit_code(), 0);
    std::string failure = w.expand("quenlit: _dmCellIsRoot: %L/layout/nomc/mc: cannot open file\n");
    EXPECT_EQ(r.err, failure + failure);
    EXPECT_EQ(w.list("layout"), w.expand("nomc nomc %L\n"));

    // The reports come where each cell's test is made, among the messages
    // of the imports: a cell listed after nomc fails after nomc's import
    // was refused as already made.
    ts::init_library(w.install);
    write_calls(w.lib.path(), "layout", "late", {});
    dmQuit();
    r = w.run({"-lr", w.L});
    EXPECT_EQ(r.exit_code(), 0);
    EXPECT_EQ(r.err, failure + failure + "quenlit: cell 'nomc' already imported in view 'layout'\n" + failure);
    EXPECT_EQ(w.list("layout"), w.expand("nomc nomc %L\n"));
}

TEST(QuenlitDialogue, AnswersDecideEveryCell) {
    struct Case {
        const char *what;
        std::string input;
        Expected expected;
        std::string prefix = "p";
    };
    const Case cases[] = {
        {"yes keeps the offered name, no skips", "y\n\nn\n",
         {0, "view: layout\na [n]? local name [pa]: b [n]? " + finished, "pa a %L\n||"}},
        {"an empty answer skips, yes with a typed name", "\nyes\nmine\n",
         {0, "view: layout\na [n]? b [n]? local name [pb]: " + finished, "mine b %L\n||"}},
        {"an incorrect answer is asked again", "x y z\nq\n",
         {0,
          "view: layout\na [n]? quenlit: answer 'x y z' incorrect, type 'y', 'n' or 'q'\n"
          "a [n]? " + finished,
          "||"}},
        {"quit keeps what was imported", "y\n\nq\n",
         {0, "view: layout\na [n]? local name [pa]: b [n]? " + finished, "pa a %L\n||"}},
        {"end of input aborts", "y\n\n",
         {1, "view: layout\na [n]? local name [pa]: b [n]? " + aborted, "pa a %L\n||"}},
        {"end of input at the name prompt aborts", "y\n",
         {1, "view: layout\na [n]? local name [pa]: " + aborted, "||"}},
        {"an illegal name empties the offer", "y\nno/pe\nok\nn\n",
         {0,
          "view: layout\na [n]? local name [pa]: quenlit: no/pe: bad name\n"
          "local name []: b [n]? " + finished,
          "ok a %L\n||"}},
        {"a refused name asks again with an empty offer, empty skips", "y\nown\n\nn\n",
         {0,
          "view: layout\na [n]? local name [pa]: quenlit: cell 'own' found in './layout/celllist'\n"
          "quenlit: warning: 'own' not added to view 'layout'\n"
          "local name []: quenlit: warning: cell 'a' skipped\nb [n]? " + finished,
          "||"}},
        {"a rejected offer asks again", "n\ny\n\nlast\n",
         {0,
          "view: layout\na [n]? b [n]? local name [pb]: quenlit: cell 'pb' found in "
          "'./layout/celllist'\nquenlit: warning: 'pb' not added to view 'layout'\n"
          "local name []: " + finished,
          "last b %L\n||"}},
        {"an offer the name rules refuse is asked again", "y\n\nok\nn\n",
         {0,
          "view: layout\na [n]? local name [" + std::string(32, 'q') + "a]: quenlit: local cell name '" +
              std::string(32, 'q') + "a' illegal\nlocal name []: b [n]? " + finished,
          "ok a %L\n||"},
         std::string(32, 'q')},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        World w;
        w.cur.add_cell("layout", "own");
        w.cur.add_cell("layout", "pb");
        check(w, w.run({"-li", "-p", c.prefix, w.L}, c.input), c.expected);
    }
}

TEST(QuenlitStatus, DerivesALineOnlyWhereTheProjectsAskForIt) {
    struct Case {
        const char *what;
        std::vector<std::string> args;
        bool current_keeps, library_keeps;
        std::string before;  // the current project's .dmxdata
        std::string after;   // with the fresh time stamps masked
        std::string err;
        std::string b_is_macro = {};  // the remote cell b's is_macro; "/": a directory
    };
    const std::string skipped_zz = "quenlit: warning: skipping mask 'zz' in '%L/layout/a/is_macro'\n";
    const Case cases[] = {
        {"macro with masks", {"-l", "%L", "a"}, true, false, "", "a T 2 3 0 2\n", skipped_zz},
        {"devmod gives type 3", {"-c", "%L", "b", "m"}, true, false, "", "m T 3 1\n", ""},
        {"layout and circuit write one line", {"-lc", "%L", "b"}, true, false, "b0 0000000001 1 1\n",
         "b T 3 1\nb0 0000000001 1 1\n", ""},
        {"existing line kept", {"-l", "%L", "a"}, true, false, "a 0000000009 1 1\n",
         "a 0000000009 1 1\n", ""},
        {"floorplan never", {"-f", "%L", "a"}, true, false, "", "", ""},
        {"library keeps a status file", {"-l", "%L", "a"}, true, true, "", "", ""},
        {"current keeps none", {"-l", "%L", "a"}, false, false, "", "(none)", ""},
        {"no known mask: the writer refuses", {"-l", "%L", "b", "x"}, true, false, "", "",
         "quenlit: warning: skipping mask 'zz' in '%L/layout/b/is_macro'\n"
         "quenlit: dmPutCellStatus: no/wrong mask present\n",
         "1 zz\n"},
        {"unreadable is_macro: no flag", {"-l", "%L", "b"}, true, false, "", "b T 3 1\n",
         "quenlit: warning: can't read '%L/layout/b/is_macro'\n", "/"},
        {"all cells", {"-l", "-a", "%L"}, true, false, "", "a T 2 3 0 2\nb T 3 1\n", skipped_zz},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        World w;
        w.lib.write_stream("layout", "a", "is_macro", "1 in+od+zz\n");
        w.lib.write_stream("circuit", "b", "devmod", "");
        if (c.b_is_macro == "/")
            ts::make_dirs(w.lib / "layout/b/is_macro");
        else if (!c.b_is_macro.empty())
            w.lib.write_stream("layout", "b", "is_macro", c.b_is_macro);
        if (c.current_keeps) ts::write_file(w.cur / ".dmxdata", c.before);
        if (c.library_keeps) ts::write_file(w.lib / ".dmxdata", "");
        std::vector<std::string> args;
        for (const std::string &a : c.args) args.push_back(w.expand(a));
        ts::ChildResult r = w.run(args);
        EXPECT_EQ(r.exit_code(), 0);
        std::string xdata = ts::exists(w.cur / ".dmxdata") ? ts::read_file(w.cur / ".dmxdata") : "(none)";
        EXPECT_EQ(stamps_masked(xdata), c.after);
        if (c.library_keeps) {
            EXPECT_EQ(ts::read_file(w.lib / ".dmxdata"), "");
        }
        EXPECT_EQ(ts::read_file(w.lib / "layout/celllist"), "a\nb\n");
        EXPECT_EQ(r.err, w.expand(c.err));
        EXPECT_EQ(w.untouched(), w.before);
    }
}

// Standard error of an importer less the lines that say it waited for
// another run, each of which must name the layout or circuit view or the
// project directory, at most once.
std::string without_waits(const World &w, const std::string &err) {
    std::string rest;
    std::vector<std::string> named;
    for (const std::string &line : ts::split_lines(err)) {
        const std::string form = "quenlit: waiting for another run on '";
        if (line.compare(0, form.size(), form) != 0) {
            rest += line + "\n";
            continue;
        }
        const std::string dir = line.substr(form.size());
        EXPECT_TRUE(dir == w.C + "/layout'" || dir == w.C + "/circuit'" || dir == w.C + "'") << line;
        EXPECT_EQ(std::count(named.begin(), named.end(), dir), 0) << line;
        named.push_back(dir);
    }
    return rest;
}

// Two importers started together, held at a barrier and released at once,
// end as if one had run after the other, in either order: the second one
// waits for the lock of each view the first imports into and then reads its
// lines, and the cell-status writer merges every record under the project
// directory's lock. The libraries have hundreds of cells, so that the runs
// overlap.
TEST(QuenlitConcurrent, ImportersStartedTogetherEndAsOneAfterTheOther) {
    struct Case {
        const char *what;
        std::vector<std::string> first, second;  // %L: the library
        bool status_file;
    };
    const Case cases[] = {
        {"two prefixes, one view", {"-la", "-p", "A_", "%L"}, {"-la", "-p", "B_", "%L"}, false},
        {"the same names, one view", {"-la", "%L"}, {"-la", "%L"}, false},
        // The circuit importer's lines go before the other's, which a status
        // file takes by writing itself anew: its cells are fewer.
        {"two views, one status file", {"-la", "-p", "B_", "%L"}, {"-ca", "-p", "A_", "%L"}, true},
    };
    World w("lib", false);
    for (int i = 0; i < 300; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "c%03d", i);
        w.lib.add_cell("layout", name);
        if (i < 10) w.lib.add_cell("circuit", name);
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const auto args = [&](const std::vector<std::string> &raw) {
            std::vector<std::string> expanded;
            for (const std::string &a : raw) expanded.push_back(w.expand(a));
            return expanded;
        };
        const ts::ProgramRun first = w.program_run(args(c.first)), second = w.program_run(args(c.second));
        const auto reset = [&] {
            for (const char *view : views) ts::write_file(w.cur / view + "/quenlitlist", "");
            if (c.status_file) ts::write_file(w.cur / ".dmxdata", "");
        };
        // Both runs' status and messages, the lists and the status file. A
        // run that waited for the other says so once for each directory it
        // waited for: those lines are left out.
        const auto outcome = [&](const ts::ChildResult &a, const ts::ChildResult &b) {
            const std::string xdata = c.status_file ? stamps_masked(ts::read_file(w.cur / ".dmxdata")) : "";
            return testing::PrintToString(std::vector<std::string>{std::to_string(a.exit_code()),
                                                                   without_waits(w, a.err),
                                                                   std::to_string(b.exit_code()),
                                                                   without_waits(w, b.err), w.lists(), xdata});
        };
        reset();
        ts::ChildResult a = ts::run_program(first), b = ts::run_program(second);
        const std::string first_then_second = outcome(a, b);
        reset();
        b = ts::run_program(second);
        a = ts::run_program(first);
        const std::string second_then_first = outcome(a, b);
        EXPECT_EQ(a.exit_code(), 0) << a.err;
        EXPECT_EQ(b.exit_code(), 0) << b.err;
        for (int round = 0; round < 20; ++round) {
            SCOPED_TRACE(round);
            reset();
            ts::Barrier barrier;
            ts::ProgramRun held_first = first, held_second = second;
            held_first.barrier = held_second.barrier = &barrier;
            ts::StartedProgram one(held_first), two(held_second);
            barrier.release();
            a = one.finish();
            b = two.finish();
            const std::string got = outcome(a, b);
            if (got != first_then_second) {
                EXPECT_EQ(got, second_then_first);
            }
        }
    }
}

// The lock of an importer killed while it holds its view (here at its
// dialogue) is gone with it: the next importer of the view runs at once.
TEST(QuenlitConcurrent, LockOfAKilledImporterIsGone) {
    World w;
    ts::StartedProgram killed(w.program_run({"-li", w.L}));
    ASSERT_TRUE(killed.wait_for("a [n]? "));
    kill(killed.pid(), SIGKILL);
    EXPECT_EQ(killed.finish().signal(), SIGKILL);
    ts::ProgramRun next = w.program_run({"-l", w.L, "b"});
    next.timeout_seconds = 10;
    const ts::ChildResult r = ts::run_program(next);
    EXPECT_EQ(r.exit_code(), 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(w.lists(), w.expand("b b %L\n||"));
}

// Two importers started together, either of which holds the layout view at
// its dialogue once it has it: the other says once that it waits for the
// view, and each of the four termination signals ends it there, as aborted,
// having written nothing, also while the holder is stopped. The holder then
// goes on as if it had been alone.
TEST(QuenlitConcurrent, WaitingImporterSaysSoAndATerminationSignalEndsIt) {
    World w;
    const std::string waiting = w.expand("quenlit: waiting for another run on '%C/layout'\n");
    const int signals[] = {SIGINT, SIGTERM, SIGQUIT, SIGHUP};
    for (int round = 0; round < 24; ++round) {
        const int sig = signals[round % 4];
        const bool holder_stopped = round % 8 >= 4;
        SCOPED_TRACE("round " + std::to_string(round) + ", signal " + std::to_string(sig) +
                     (holder_stopped ? ", holder stopped" : ""));
        w.before = w.untouched();
        ts::Barrier barrier;
        ts::ProgramRun run = w.program_run({"-li", w.L}, "q\n");
        run.barrier = &barrier;
        run.timeout_seconds = 20;
        ts::StartedProgram one(run), two(run);
        barrier.release();
        const std::vector<ts::StartedProgram *> both = {&one, &two};
        const std::size_t first = ts::StartedProgram::first_to_show(both, waiting);
        ASSERT_LT(first, both.size());
        ts::StartedProgram &waiter = *both[first], &holder = *both[1 - first];
        ASSERT_TRUE(holder.wait_for("a [n]? "));
        if (holder_stopped) kill(holder.pid(), SIGSTOP);
        kill(waiter.pid(), sig);
        const ts::ChildResult ended = waiter.finish();
        EXPECT_EQ(ended.exit_code(), 1);
        EXPECT_EQ(ended.err, waiting + "quenlit: interrupted due to signal: " + std::to_string(sig) + "\n" + aborted);
        EXPECT_EQ(w.lists(), "||");
        EXPECT_EQ(w.untouched(), w.before);
        if (holder_stopped) kill(holder.pid(), SIGCONT);
        const ts::ChildResult held = holder.finish();
        EXPECT_EQ(held.exit_code(), 0);
        EXPECT_EQ(held.err, "view: layout\na [n]? " + finished);
    }
}

// A view or project directory that the user may write and enter but not
// list takes no lock (it cannot be opened to hold one): its lists and its
// status file are read and written all the same, as before the locks came.
// Run as a user other than root, whom the permissions bind.
TEST(QuenlitSingleCell, DirectoryTheUserMayWriteButNotListIsImportedInto) {
    const int user = ts::other_user();
    if (user < 0) GTEST_SKIP() << "no user other than root to run as here";
    const struct {
        const char *what;
        std::string dir;  // below the current project, 0311 for the run
        std::vector<std::string> args;
        const char *xdata;  // the current project's .dmxdata before, if any
        std::string lists, xdata_after;
    } cases[] = {
        {"a view", "/layout", {"-l", "%L", "a", "a2"}, nullptr, "a2 a %L\n||", ""},
        {"the project, a status line appended", "", {"-c", "%L", "b", "b3"}, "", "|b3 b %L\n|", "b3 T 1 1\n"},
        {"the project, a status line inserted", "", {"-c", "%L", "b", "b3"}, "z 0000000001 1 1\n",
         "|b3 b %L\n|", "b3 T 1 1\nz 0000000001 1 1\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        World w;
        if (c.xdata) ts::write_file(w.cur / ".dmxdata", c.xdata);
        ts::give_tree(w.dir.path(), user);
        ts::give_tree(w.install.path(), user);
        std::vector<std::string> args;
        for (const std::string &a : c.args) args.push_back(w.expand(a));
        ts::ProgramRun run = w.program_run(args);
        run.uid = user;
        w.before = w.untouched();
        const std::string dir = w.cur.path() + c.dir;
        ASSERT_EQ(chmod(dir.c_str(), 0311), 0);
        const ts::ChildResult r = ts::run_program(run);
        chmod(dir.c_str(), 0755);
        check(w, r, {0, "", c.lists});
        if (c.xdata) {
            EXPECT_EQ(stamps_masked(ts::read_file(w.cur / ".dmxdata")), c.xdata_after);
        }
    }
}

// Entries of dir whose names begin with prefix.
std::vector<std::string> entries_with(const std::string &dir, const std::string &prefix) {
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(dir))
        if (e.path().filename().string().rfind(prefix, 0) == 0) names.push_back(e.path().filename().string());
    return names;
}

// A status line that cannot be written, here beyond the file-size limit
// that the list lines stay within, ends the run with status 1 after the
// library's message, as a failed list write does: the list lines stay, the
// status file keeps the lines of the cells before, as one write per cell
// leaves it, and no temporary of it is left.
TEST(QuenlitStatus, FailedStatusWriteEndsTheRunAfterItsListLine) {
    std::string early;  // lines that sort before the new ones: they go last
    for (int i = 0; i < 30; ++i) early += "A" + std::to_string(i) + " 0000000001 1 1\n";
    const std::string line_a = "a T 1 1\n";  // 10 digits in place of the T
    const struct {
        const char *what;
        std::string xdata;
        std::vector<std::string> args;
        std::size_t room;  // bytes the limit lets the status file grow by
        std::string lists, kept;
    } cases[] = {
        {"appended", early, {"-l", "%L", "a", "a3"}, 0, "a3 a %L\n||", ""},
        {"inserted", early + "z 0000000001 1 1\n", {"-l", "%L", "a", "a3"}, 0, "a3 a %L\n||", ""},
        {"the first cell's line fits, the second's not", early, {"-l", "-a", "%L"}, line_a.size() + 9,
         "a a %L\nb b %L\n||", line_a},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        World w;
        ts::write_file(w.cur / ".dmxdata", c.xdata);
        std::vector<std::string> args;
        for (const std::string &a : c.args) args.push_back(w.expand(a));
        ASSERT_LT(w.expand(c.lists).size(), c.xdata.size());  // the list lines fit
        const ts::ChildResult r = w.run_limited(c.xdata.size() + c.room, args);
        check(w, r, {1, "quenlit: dmPutCellStatus: dmPutDesignData write error\n" + aborted, c.lists});
        EXPECT_EQ(stamps_masked(ts::read_file(w.cur / ".dmxdata")), c.xdata + c.kept);
        EXPECT_EQ(entries_with(w.cur.path(), ".dmxdata."), std::vector<std::string>{});
    }
}

// A library of 40 cells c0 to c39 in layout and circuit (c7 a macro, c9
// with a device model), whose status lines go in all over a current file
// that holds lines of other cells and of c25: the file after a run is the
// old one with one line for each imported cell that had none, in its sorted
// place, as one write per cell leaves it.
struct ManyCells {
    ManyCells() : w("lib", false) {
        for (int i = 0; i < 40; ++i)
            for (const char *view : {"layout", "circuit"}) w.lib.add_cell(view, "c" + std::to_string(i));
        w.lib.write_stream("layout", "c7", "is_macro", "1\n");
        w.lib.write_stream("circuit", "c9", "devmod", "");
        ts::write_file(w.cur / ".dmxdata", before);
    }
    // The file after imports of the remote cells c0 to c<count - 1>, under
    // their names with prefix.
    std::string after(int count, const std::string &prefix = "") const {
        std::map<std::string, std::string> lines = {
            {"b", "b 0000000001 1 1\n"}, {"c25", "c25 0000000003 2 1\n"}, {"zz", "zz 0000000001 1 1\n"}};
        for (int i = 0; i < count; ++i) {
            const std::string name = prefix + "c" + std::to_string(i);
            lines.emplace(name, name + (i == 7 ? " T 2 1\n" : i == 9 ? " T 3 1\n" : " T 1 1\n"));
        }
        std::string text;
        for (const auto &[name, line] : lines) text += line;
        return text;
    }
    // The view's list after the imports of c0 to c<count - 1>.
    std::string list(int count, const std::string &prefix = "") const {
        std::string text;
        for (int i = 0; i < count; ++i) text += prefix + "c" + std::to_string(i) + " c" + std::to_string(i) + " %L\n";
        return text;
    }
    const std::string before = "b 0000000001 1 1\nc25 0000000003 2 1\nzz 0000000001 1 1\n";
    World w;
};

TEST(QuenlitStatus, ImportsOfManyCellsLeaveTheLinesOfOneWriteEach) {
    // The dialogue: the first 15 cells taken under their own names, then
    // the end of the input or a q.
    std::string answers, asked;
    for (int i = 0; i < 15; ++i) {
        answers += "y\n\n";
        asked += "c" + std::to_string(i) + " [n]? local name [c" + std::to_string(i) + "]: ";
    }
    struct Case {
        const char *what;
        std::vector<std::string> args;
        std::string input;
        int status, imported;
        std::string prefix, err;
    };
    const Case cases[] = {
        // The circuit view's lookups find the lines the layout view merged.
        {"all cells of two views", {"-l", "-c", "-a", "%L"}, "", 0, 40, "", ""},
        {"all cells with a prefix", {"-l", "-a", "-p", "p_", "%L"}, "", 0, 40, "p_", ""},
        {"dialogue whose input ends halfway", {"-l", "-i", "%L"}, answers, 1, 15, "",
         "view: layout\n" + asked + "c15 [n]? " + aborted},
        {"dialogue quit halfway", {"-l", "-i", "%L"}, answers + "q\n", 0, 15, "",
         "view: layout\n" + asked + "c15 [n]? " + finished},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ManyCells m;
        std::vector<std::string> args;
        for (const std::string &a : c.args) args.push_back(m.w.expand(a));
        const ts::ChildResult r = m.w.run(args, c.input);
        const bool circuit = c.args[1] == "-c";
        check(m.w, r, {c.status, c.err, m.list(c.imported, c.prefix) + "|" + (circuit ? m.list(c.imported) : "") + "|"});
        EXPECT_EQ(stamps_masked(ts::read_file(m.w.cur / ".dmxdata")), m.after(c.imported, c.prefix));
    }
}

// A list write that fails halfway through a view ends the run with the
// status lines of the cells imported before it in the file.
TEST(QuenlitStatus, ListWriteFailingHalfwayKeepsTheLinesOfTheCellsBefore) {
    ManyCells m;
    World &w = m.w;
    const int imported = 12;
    // The file-size limit lets the list take its first 12 lines whole.
    const rlim_t limit = w.expand(m.list(imported)).size();
    ASSERT_GT(limit, m.after(imported).size() + imported * 9);  // the status file fits
    const ts::ChildResult r = w.run_limited(limit, {"-l", "-a", w.L});
    check(w, r, {1, "quenlit: %C/layout/quenlitlist: error in system call: File too large\n" + aborted,
                 m.list(imported) + "||"});
    EXPECT_EQ(stamps_masked(ts::read_file(w.cur / ".dmxdata")), m.after(imported));
}

// Bits of the signals pending for the process pid, from /proc.
unsigned long long pending_signals(int pid) {
    const std::string status = ts::read_file("/proc/" + std::to_string(pid) + "/status");
    const std::size_t at = status.find("ShdPnd:");
    return at == std::string::npos ? 0 : std::stoull(status.substr(at + 7), nullptr, 16);
}

// A termination signal while the merge waits for another run's lock of the
// project directory ends the run once the lines gathered are in. The run is
// held at the second cell's is_macro, a FIFO, while the test takes the lock.
TEST(QuenlitStatus, SignalWhileTheMergeWaitsEndsTheRunAfterIt) {
    World w;
    ts::write_file(w.cur / ".dmxdata", "");
    const std::string macro = w.lib / "layout/b/is_macro";
    ASSERT_EQ(mkfifo(macro.c_str(), 0644), 0);
    w.before = w.untouched();
    ts::ProgramRun run = w.program_run({"-l", "-a", w.L});
    run.timeout_seconds = 20;
    ts::StartedProgram importer(run);
    // Open once the importer opens it to read, past the first cell's line
    // (until then there is no reader: ENXIO).
    int fifo = -1;
    for (int i = 0; i < 1000 && fifo < 0; ++i)
        if ((fifo = open(macro.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW)) < 0) usleep(10000);
    ASSERT_GE(fifo, 0);
    _DmDirLock lock;
    ASSERT_EQ(lock.take(w.cur.path().c_str(), false), _DmDirLock::taken);
    ASSERT_EQ(write(fifo, "0\n", 2), 2);
    close(fifo);
    const std::string waiting = w.expand("quenlit: waiting for another run on '%C'\n");
    ASSERT_TRUE(importer.wait_for(waiting));
    kill(importer.pid(), SIGTERM);
    // The signal is taken by the wait (no longer pending) before the lock goes.
    for (int i = 0; i < 1000 && (pending_signals(importer.pid()) & (1ULL << (SIGTERM - 1))); ++i) usleep(10000);
    lock.release();
    const ts::ChildResult r = importer.finish();
    check(w, r, {1, waiting + "quenlit: interrupted due to signal: 15\n" + aborted, "a a %L\nb b %L\n||"});
    EXPECT_EQ(stamps_masked(ts::read_file(w.cur / ".dmxdata")), "a T 1 1\nb T 1 1\n");
}

// Waits for the name of a file made in the directory watched by inotify fd
// that begins with prefix; false after ten seconds without one.
bool wait_for_made(int fd, const std::string &prefix) {
    alignas(struct inotify_event) char buf[4096];
    for (;;) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0) return false;
        const ssize_t n = read(fd, buf, sizeof buf);
        for (ssize_t at = 0; at < n;) {
            const auto *event = reinterpret_cast<const struct inotify_event *>(buf + at);
            if (event->len && std::string(event->name).rfind(prefix, 0) == 0) return true;
            at += static_cast<ssize_t>(sizeof *event + event->len);
        }
    }
}

// Importers killed while each wrote the status file anew leave their
// temporaries beside it; the next status writer, holding the project
// directory, removes every one of them (made before it took the lock) and
// leaves its own file whole. Each importer (a prefix of its own, so that
// each has cells to import) is stopped at every file it makes until it is
// stopped with a temporary of its own present, and killed there; one that
// got past its rename first is let go and another one started.
TEST(QuenlitStatus, TemporariesOfKilledImportersGoWithTheNextStatusWrite) {
    World w("lib", false);
    for (int i = 0; i < 300; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "c%03d", i);
        w.lib.add_cell("layout", name);
    }
    // Every status line goes before this one, so each is written anew.
    ts::write_file(w.cur / ".dmxdata", "zz 0000000001 1 1\n");
    const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, w.cur.path().c_str(), IN_CREATE), 0);
    const auto temporaries = [&] { return entries_with(w.cur.path(), ".dmxdata."); };
    int killed = 0;
    for (int started = 0; killed < 10 && started < 30; ++started) {
        const std::vector<std::string> earlier = temporaries();
        // The lines of an importer let go sort before the last one's.
        const std::string prefix = "k" + std::to_string(started) + "_";
        ts::StartedProgram importer(w.program_run({"-l", "-a", "-p", prefix, w.L}));
        bool caught = false;
        while (!caught && wait_for_made(watch, ".dmxdata.")) {
            kill(importer.pid(), SIGSTOP);
            siginfo_t info{};
            if (waitid(P_PID, static_cast<id_t>(importer.pid()), &info, WSTOPPED | WEXITED | WNOWAIT) != 0 ||
                info.si_code != CLD_STOPPED)
                break;
            for (const std::string &name : temporaries())
                caught = caught || std::find(earlier.begin(), earlier.end(), name) == earlier.end();
            kill(importer.pid(), caught ? SIGKILL : SIGCONT);
        }
        if (!caught) {
            EXPECT_EQ(importer.finish().exit_code(), 0);
            continue;
        }
        EXPECT_EQ(importer.finish().signal(), SIGKILL);
        ++killed;
    }
    ASSERT_EQ(killed, 10);
    close(watch);
    ASSERT_FALSE(temporaries().empty());

    const ts::ChildResult r = w.run({"-l", w.L, "c299", "last"});
    EXPECT_EQ(r.exit_code(), 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(entries_with(w.cur.path(), ".dmxdata."), std::vector<std::string>{});
    const std::string xdata = stamps_masked(ts::read_file(w.cur / ".dmxdata"));
    const std::string end = "last T 1 1\nzz 0000000001 1 1\n";
    EXPECT_TRUE(xdata.size() >= end.size() && xdata.compare(xdata.size() - end.size(), end.size(), end) == 0)
        << xdata;
}

}  // namespace
