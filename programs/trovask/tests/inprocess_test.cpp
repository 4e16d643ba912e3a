// The expander run in the test's own process, one run after another, as
// the fuzz target runs it: each run ends with the status, the messages and
// the files the program gives on the same project, whatever the runs
// before it left behind, the root cell's lock ends with the run, and the
// caller's signal dispositions are its own again afterwards.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "designdata/internal.h"
#include "testdm.h"
#include "trovask.h"

namespace {

using gen::call;

struct Outcome {
    int status = -1;
    std::string err;
    std::map<std::string, std::string> files;
};

class InProcess : public ::testing::Test {
protected:
    InProcess() : proj(tmp / "proj") { env.set("OKVPATH", inst.path()).unset("CWD"); }

    // A fresh project holding the design, written through the library.
    void make_project(const gen::Design &design, const std::string &extra_step) {
        ts::remove_tree(proj.path());
        proj = ts::Project(proj.path());
        dmInit("test");
        gen::write_design(proj.path(), design);
        dmQuit();
        if (extra_step == "no leaf box") ts::remove_tree(proj.stream_path("layout", "leaf", "box"));
    }

    Outcome in_process(const std::vector<std::string> &args) {
        Outcome o = run_here(args);
        o.files = ts::files_below(proj.path());
        return o;
    }

    // The run in this process, with its status and standard error.
    Outcome run_here(const std::vector<std::string> &args) {
        std::vector<std::string> store = {"trovask"};
        store.insert(store.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (std::string &a : store) argv.push_back(a.data());
        argv.push_back(nullptr);

        const std::string err_path = tmp / "stderr";
        std::fflush(stderr);
        const int saved_err = dup(2);
        FILE *err = std::fopen(err_path.c_str(), "w");
        dup2(fileno(err), 2);
        Outcome o;
        {
            ts::CwdGuard cwd(proj.path());
            o.status = run_in_this_process(static_cast<int>(store.size()), argv.data());
        }
        std::fflush(stderr);
        dup2(saved_err, 2);
        close(saved_err);
        std::fclose(err);
        o.err = ts::read_file(err_path);
        return o;
    }

    Outcome program(const std::vector<std::string> &args) {
        ts::ProgramRun r;
        r.argv = {ts::program_path("trovask")};
        r.argv.insert(r.argv.end(), args.begin(), args.end());
        r.cwd = proj.path();
        r.env_set["OKVPATH"] = inst.path();
        r.env_unset = {"CWD"};
        const ts::ChildResult c = ts::run_program(r);
        return {c.exit_code(), c.err, ts::files_below(proj.path())};
    }

    ts::EnvGuard env;
    ts::Installation inst;
    ts::TempDir tmp;
    ts::Project proj;
};

// Runs of every kind in a row: each leaves settings, cells, placements,
// terminal numbers and library handles that the next must not see (a -d,
// -w or -H left set, a cell of the tree before, a terminal number going on).
TEST_F(InProcess, EveryRunEndsAsTheProgramOnTheSameProject) {
    gen::Cell leaf{"leaf", {{0, 0, 10, 0, 4}, {2, 1, 3, 1, 3, 5, 1, 0, 0}}, {}, {}, "", false};
    leaf.terms = {{"a", 2, 0, 2, 0, 2}};
    leaf.netterms = leaf.terms;
    leaf.labels = {{"lab", "x", 1, 2, 2}};
    leaf.nors = {{1, 1, {{0, 0}, {6, 0}, {0, 6}}}, {3, 3, {{5, 5}, {3, 1}, {45, 0}, {0, 90}}}};
    gen::Cell top{"top", {{3, -5, 40, -5, 0}}, {}, {call("a", "leaf", 0, 0, 1, 1, 12, 1, 12)}, "", false};
    top.terms = top.netterms = {{"t", 2, 1, 3, 1, 3}};
    top.nors = {{1, 5, {{2, 0}, {0, 20}, {10, 0}, {0, 5}}}};
    const gen::Design design{{leaf, top}, {}};

    struct Case {
        std::vector<std::string> args;
        std::string extra_step;
        int status;
    };
    const std::vector<Case> cases = {
        {{"-d4", "top"}, "", 0},
        {{"nosuch"}, "", 1},
        {{"-vv", "-H", "-w0,15,0,15", "top"}, "", 0},
        {{"-q", "top"}, "", 1},
        {{"top"}, "no leaf box", 1},
        {{"-N", "top"}, "", 0},
        {{"top"}, "", 0},
    };
    struct sigaction own {};
    own.sa_handler = [](int) {};
    sigemptyset(&own.sa_mask);
    struct sigaction before {};
    sigaction(SIGINT, &own, &before);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.extra_step);
        make_project(design, c.extra_step);
        const Outcome want = program(c.args);
        make_project(design, c.extra_step);
        const Outcome got = in_process(c.args);
        EXPECT_EQ(want.status, c.status) << want.err;
        EXPECT_EQ(got.status, want.status);
        EXPECT_EQ(got.err, want.err);
        EXPECT_EQ(got.files, want.files);
        // The root cell's lock ended with the run, as with the program's
        // process: another run could expand the cell now.
        const int cell = open((proj / "layout/top").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        EXPECT_EQ(flock(cell, LOCK_EX | LOCK_NB), 0);
        close(cell);
        struct sigaction now {};
        sigaction(SIGINT, nullptr, &now);
        EXPECT_EQ(now.sa_handler, own.sa_handler);
        EXPECT_FALSE(run_in_process);
    }
    sigaction(SIGINT, &before, nullptr);
    _dmResetLibrary();
}

// An allocation that fails in a run in process ends it once, with message 6
// and the error exit, as in the program: the run does not go on after the
// error exit has quit the library. The child's address space is limited to
// what it holds now and a little more, which the element's point arrays or
// its sweep exceed.
TEST_F(InProcess, FailedAllocationEndsTheRunOnceWithMessage6) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator needs the address space";
#else
    make_project({{ts::circle_polygon_cell(400000)}, {}}, "");
    const auto child = [&](rlim_t more) {
        long pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        const rlim_t now = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
        struct rlimit limit {};
        getrlimit(RLIMIT_AS, &limit);
        const rlim_t before = limit.rlim_cur;
        limit.rlim_cur = now + more;
        setrlimit(RLIMIT_AS, &limit);
        Outcome got = run_here({"-d", "top"});
        limit.rlim_cur = before;
        setrlimit(RLIMIT_AS, &limit);
        const std::string message = "trovask: sorry: cannot allocate core\n";
        const std::size_t first = got.err.find(message);
        const bool once = first != std::string::npos && got.err.find(message, first + 1) == std::string::npos;
        const bool aborted = got.err.find("trovask: -- program aborted --\n") != std::string::npos;
        std::fprintf(stderr, "status %d\n%s", got.status, got.err.c_str());  // shown on a failure
        return got.status == 1 && once && aborted ? 0 : 3;
    };
    // The smaller limits fail the point arrays' allocation, which returns
    // null; the larger ones the sweep's, which throws.
    for (const rlim_t mib : {2, 4, 8, 16, 32}) {
        SCOPED_TRACE(std::to_string(mib) + " MiB");
        EXPECT_EXIT(std::_Exit(child(mib << 20)), ::testing::ExitedWithCode(0), "");
    }
#endif
}

}  // namespace
