// End-to-end tests of the expander's start-up failures, its numbered fatal
// errors, its error exit with the clean-up program, its signal handling and
// the lock that keeps a second expander off a cell being expanded.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <thread>
#include <utility>

#include "trovask_support.h"

namespace {

using gen::call;

class TrovaskRun : public tv::Expander {
protected:
    // A run of the program built with a stopping point
    // (programs/trovask/tests/trovask_points.cpp): at point, action.
    ts::ProgramRun stopping_run(const std::string &point, const std::string &action,
                                const std::vector<std::string> &args) const {
        ts::ProgramRun r = program_run("trovask", args);
        r.argv[0] = ts::build_dir() + "/programs/trovask/trovask_points";
        r.argv.insert(r.argv.begin() + 1, {point, action});
        return r;
    }
    ts::ChildResult run_stopping(const std::string &point, const std::string &action,
                                 const std::vector<std::string> &args) {
        return ts::run_program(stopping_run(point, action, args));
    }
    // The refusal of a run that finds the cell locked by another run.
    static std::vector<std::string> refusal(const std::string &cell) {
        return {"trovask: error: another run is expanding cell \"" + cell + "\"",
                "trovask: -- program aborted --"};
    }
};

TEST_F(TrovaskRun, ValidOptionValuesAreAccepted) {
    write({{{"top", {{0, 0, 10, 0, 10}}, {}, {}, "", false}}, {}});
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"-c", "top"}, {"-c-", "top"}, {"-d", "top"}, {"-d0", "top"},
          {"-d10", "top"}, {"-", "-vc3", "top"}, {"-w-5,20,-5,20", "top"}}) {
        const ts::ChildResult r = run(args);
        EXPECT_EQ(r.exit_code(), 0) << args[0] << "\n" << r.err;
    }
}

TEST_F(TrovaskRun, MissingRootCellFailsBeforeCheckOutWithoutCleanUp) {
    ts::write_file(proj / "exp_dat", "old\n");
    const ts::ChildResult r = run({"nosuch"});
    EXPECT_EQ(r.exit_code(), 1);
    EXPECT_EQ(err_lines(r), (std::vector<std::string>{"trovask: nosuch: cell does not exist",
                                                      "trovask: error in vxl interface function",
                                                      "trovask: -- program aborted --"}));
    EXPECT_TRUE(inst.scrovel_runs().empty());
    EXPECT_EQ(exp_dat(), "(absent)");
}

TEST_F(TrovaskRun, LibraryFailureDuringExpansionRunsCleanUpAndDiscardsOutput) {
    write({{{"leaf", {{0, 0, 10, 0, 10}}, {}, {}, "", false},
            {"top", {{1, 0, 5, 0, 5}}, {}, {call("a", "leaf")}, "", false}},
           {}});
    ts::remove_tree(proj.stream_path("layout", "leaf", "box"));
    const ts::ChildResult r = run({"top"});
    EXPECT_EQ(r.exit_code(), 1);
    EXPECT_EQ(err_lines(r), (std::vector<std::string>{"trovask: dmOpenStream: box: cannot open file",
                                                      "trovask: error in vxl interface function",
                                                      "cleaning up top (running scrovel)",
                                                      "trovask: -- program aborted --"}));
    EXPECT_EQ(inst.scrovel_runs(), std::vector<std::string>{"-l top"});
    EXPECT_EQ(exp_dat(), "(absent)");
    // The quit empties what the run had written.
    EXPECT_EQ(ts::read_file(proj.stream_path("layout", "top", "ps_bxx")), "");
}

TEST_F(TrovaskRun, NumberedFatalErrorsEndThroughTheErrorExit) {
    struct Case {
        const char *what;
        gen::Design design;
        std::string message;
        std::function<void()> prepare = nullptr;
    };
    const gen::Design two_cells{{{"leaf", {{0, 0, 1, 0, 1}}, {}, {}, "", false},
                                 {"top", {}, {}, {call("IMAGE", "leaf")}, "", false}},
                                {}};
    const std::string layout = proj.path() + "/layout/";
    const std::vector<Case> cases = {
        {"mask beyond the table",
         {{{"top", {{4, 0, 1, 0, 1}}, {}, {}, "", false}}, {}},
         "trovask: error: unknown mask name: 4"},
        {"negative mask",
         {{{"top", {{-1, 0, 1, 0, 1}}, {}, {}, "", false}}, {}},
         "trovask: error: unknown mask name: -1"},
        {"cell calling itself",
         {{{"a", {{0, 0, 1, 0, 1}}, {}, {}, "", false},
           {"b", {}, {}, {call("x", "a"), call("y", "b", 5, 5)}, "", false},
           {"top", {}, {}, {call("z", "b")}, "", false}},
          {{"b", {0, 6, 0, 6}}}},
         "trovask: error: recursion to cell \"b\""},
        {"cycle of two cells",
         {{{"top", {}, {}, {call("z", "b")}, "", false},
           {"b", {}, {}, {call("x", "c")}, "", false},
           {"c", {}, {}, {call("y", "b", 1, 0)}, "", false}},
          {{"b", {0, 1, 0, 1}}, {"c", {0, 1, 0, 1}}}},
         "trovask: error: recursion to cell \"c\""},
        {"cycle through the root",
         {{{"b", {}, {}, {call("x", "top")}, "", false},
           {"top", {{0, 0, 1, 0, 1}}, {}, {call("z", "b")}, "", false}},
          {{"top", {0, 1, 0, 1}}}},
         "trovask: error: recursion to cell \"top\""},
        {"cell without its element stream", two_cells,
         "trovask: error: cannot stat \"" + layout + "leaf/nor\"",
         [&] { ts::remove_tree(proj.stream_path("layout", "leaf", "nor")); }},
        {"image cell without its terminal stream", two_cells,
         "trovask: error: cannot stat \"" + layout + "leaf/term\"",
         [&] {
             ts::write_file(proj / "morvex", "");
             ts::remove_tree(proj.stream_path("layout", "leaf", "term"));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fresh_project();
        write(c.design);
        if (c.prepare) c.prepare();
        expect_error_exit(run({"top"}), c.message);
    }
}

// exp_dat is written after the root cell has been checked in, so its
// failure runs no clean-up; a root cell outside the window stays the cell
// to clean up until the end.
TEST_F(TrovaskRun, ExpDatThatCannotBeCreatedEndsTheRun) {
    write({{{"top", {{0, 0, 10, 0, 10}}, {}, {}, "", false}}, {}});
    ts::make_dirs(proj / "exp_dat");
    const std::string cannot = "trovask: cannot create file: " + proj.path() + "/exp_dat";
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {{"top"}, {cannot, "trovask: -- program aborted --"}},
        {{"-w20,30,20,30", "top"},
         {"warning: cell 'top' not expanded, outside exp. region", cannot, "cleaning up top (running scrovel)",
          "trovask: -- program aborted --"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0]);
        const ts::ChildResult r = run(c.args);
        EXPECT_EQ(r.exit_code(), 1);
        EXPECT_EQ(err_lines(r), c.lines);
    }
    EXPECT_EQ(inst.scrovel_runs(), std::vector<std::string>{"-l top"});
    // The expansion itself had completed: its streams were kept.
    EXPECT_EQ(boxes("od_bxx"), (std::vector<tv::Rec>{{0, 10, 0, 10, 0}}));
}

// A box count beyond the record's range names its stream, the terminal
// slot's here, after every stream has been closed (the sanitizer build
// catches a name read from a released stream).
TEST_F(TrovaskRun, BoxCountBeyondTheRecordNamesItsStream) {
    write({{{"top", {{2, 0, 10, 0, 10}}, {}, {}, "", false}}, {}});
    expect_error_exit(run_stopping("counts", "count:4", {"top"}),
                      "trovask: error: too many boxes for stream \"t_in_bxx\"");
    EXPECT_EQ(inst.scrovel_runs(), std::vector<std::string>{"-l top"});
}

// The run is complete once exp_dat is written: a signal that comes before,
// while the cells are checked in or exp_dat is written, ends it through the
// error exit without exp_dat (the root is checked in by then: no clean-up,
// its streams kept); one that comes after finds a finished run.
TEST_F(TrovaskRun, LateSignalEndsTheRunUnlessExpDatIsWritten) {
    struct Case {
        std::string point, signal;
        int status;
        std::vector<std::string> lines;
        std::string exp_dat;
    };
    const std::vector<Case> cases = {
        {"check-in", "SIGINT", 1, {"trovask: interrupted due to signal: 2", "trovask: -- program aborted --"}, "(absent)"},
        {"exp_dat", "SIGTERM", 1, {"trovask: interrupted due to signal: 15", "trovask: -- program aborted --"},
         "(absent)"},
        {"complete", "SIGINT", 0, {}, "top\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.point);
        fresh_project();
        write({{{"top", {{0, 0, 10, 0, 10}}, {}, {}, "", false}}, {}});
        const ts::ChildResult r = run_stopping(c.point, c.signal, {"top"});
        EXPECT_EQ(r.exit_code(), c.status);
        EXPECT_EQ(err_lines(r), c.lines);
        EXPECT_EQ(exp_dat(), c.exp_dat);
        EXPECT_EQ(boxes("od_bxx"), (std::vector<tv::Rec>{{0, 10, 0, 10, 0}}));
    }
    EXPECT_TRUE(inst.scrovel_runs().empty());
}

// A design large enough that the run is still busy when the signal comes.
gen::Design large_design() {
    gen::Cell leaf{"leaf", {}, {}, {}, "", false};
    for (int i = 0; i < 8; ++i) leaf.boxes.push_back({i % 4, 2 * i, 2 * i + 1, 0, 3});
    return {{leaf,
             {"mid", {}, {}, {call("l", "leaf", 0, 0, 1, 99, 20, 99, 20)}, "", false},
             {"top", {}, {}, {call("m", "mid", 0, 0, 0, 5, 3000, 5, 3000)}, "", false}},
            {}};
}

// Sends sig once the run has opened its output streams.
std::function<void(int)> signal_when_started(const std::string &marker, int sig) {
    return [marker, sig](int pid) {
        for (int i = 0; i < 2000 && !ts::exists(marker); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        kill(pid, sig);
    };
}

TEST_F(TrovaskRun, SignalDuringExpansionEndsThroughTheErrorExit) {
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        fresh_project();
        write(large_design());
        const ts::ChildResult r =
            run({"top"}, signal_when_started(proj.stream_path("layout", "top", "cmf_bxx"), sig));
        EXPECT_EQ(r.exit_code(), 1);
        EXPECT_EQ(err_lines(r), (std::vector<std::string>{
                                    "trovask: interrupted due to signal: " + std::to_string(sig),
                                    "cleaning up top (running scrovel)",
                                    "trovask: -- program aborted --"}));
        EXPECT_EQ(exp_dat(), "(absent)");
        EXPECT_EQ(ts::read_file(proj.stream_path("layout", "top", "od_bxx")), "");
    }
    EXPECT_EQ(inst.scrovel_runs(), (std::vector<std::string>{"-l top", "-l top"}));
}

TEST_F(TrovaskRun, InterruptIgnoredAtStartStaysIgnored) {
    write(large_design());
    ts::ProgramRun r;
    r.argv = {"/bin/sh", "-c", "trap '' INT; exec \"$0\" top", ts::program_path("trovask")};
    r.cwd = proj.path();
    r.env_set["OKVPATH"] = inst.path();
    r.on_start = signal_when_started(proj.stream_path("layout", "top", "cmf_bxx"), SIGINT);
    const ts::ChildResult res = ts::run_program(r);
    EXPECT_EQ(res.exit_code(), 0) << res.err;
    EXPECT_EQ(res.err, "");
    EXPECT_EQ(exp_dat(), "top\n");
}

// Two expanders of one cell started together, held at a barrier and
// released at once: the one that takes the cell's lock stops there, the
// other ends at once with its refusal, having removed and written nothing
// (exp_dat still the old one, no clean-up program); the first then ends as
// it does alone. The two runs differ in their window, so that a stream
// written by the refused one would show.
TEST_F(TrovaskRun, SecondExpanderOfACellIsRefusedAndTheFirstEndsAsAlone) {
    gen::Cell leaf{"leaf", {{0, 0, 4, 0, 4}, {1, 1, 3, 0, 8}, {3, 0, 2, 6, 8}}, {}, {}, "", false};
    leaf.terms = {{"a", 2, 0, 2, 0, 2}};
    write({{leaf, {"top", {{2, 0, 50, 0, 2}}, {}, {call("l", "leaf", 0, 0, 0, 9, 10, 9, 10)}, "", false}}, {}});
    ts::write_file(proj / "exp_dat", "old\n");
    const auto pristine = ts::files_below(proj.path());
    const auto restore = [&] {
        for (const auto &[path, content] : ts::files_below(proj.path()))
            if (!pristine.count(path)) std::remove((proj / path).c_str());
        for (const auto &[path, content] : pristine) ts::write_file(proj / path, content);
    };
    const std::vector<std::string> args[2] = {{"top"}, {"-w0,35,0,35", "top"}};
    std::pair<std::string, std::map<std::string, std::string>> alone[2];  // standard error, files
    for (int i = 0; i < 2; ++i) {
        restore();
        const ts::ChildResult r = run(args[i]);
        ASSERT_EQ(r.exit_code(), 0) << r.err;
        alone[i] = {r.err, ts::files_below(proj.path())};
    }
    ASSERT_NE(alone[0].second, alone[1].second);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        restore();
        ts::Barrier barrier;
        ts::ProgramRun held[2];
        for (int i = 0; i < 2; ++i) {
            held[i] = stopping_run("locked", "hold", args[i]);
            held[i].barrier = &barrier;
            held[i].timeout_seconds = 20;
        }
        ts::StartedProgram one(held[0]), two(held[1]);
        const std::vector<ts::StartedProgram *> both = {&one, &two};
        barrier.release();
        const std::size_t refused = ts::StartedProgram::first_to_end(both);
        const ts::ChildResult r = both[refused]->finish();
        EXPECT_EQ(r.exit_code(), 1);
        EXPECT_EQ(err_lines(r), refusal("top"));
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(ts::files_below(proj.path()), pristine);
        const ts::ChildResult first = both[1 - refused]->finish();
        EXPECT_EQ(first.exit_code(), 0);
        EXPECT_EQ(first.out, "held\n");
        EXPECT_EQ(first.err, alone[1 - refused].first);
        EXPECT_EQ(ts::files_below(proj.path()), alone[1 - refused].second);
        if (HasFailure()) break;  // a run that waits in vain costs its timeout each round
    }
    EXPECT_TRUE(inst.scrovel_runs().empty());
}

// Expanders of two cells of one project, started together and held where
// each is about to write exp_dat, are let go together, 20 times: exp_dat
// always holds the whole name of one of them, never a piece of the other's
// over it, and no temporary of it is left.
TEST_F(TrovaskRun, ExpandersOfTwoCellsLeaveOneWholeNameInExpDat) {
    write({{{"top", {{0, 0, 10, 0, 10}}, {}, {}, "", false}, {"macro1", {{1, 0, 5, 0, 5}}, {}, {}, "", false}},
           {}});
    const std::vector<std::string> cells = {"top", "macro1"};
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        ts::Barrier barrier;
        ts::ProgramRun held[2];
        for (int i = 0; i < 2; ++i) {
            held[i] = stopping_run("exp_dat", "hold", {cells[i]});
            held[i].barrier = &barrier;
            held[i].timeout_seconds = 20;
        }
        ts::StartedProgram one(held[0]), two(held[1]);
        barrier.release();
        ASSERT_TRUE(one.wait_for("held\n"));
        ASSERT_TRUE(two.wait_for("held\n"));
        one.end_input();
        two.end_input();
        for (ts::StartedProgram *run : {&one, &two}) {
            const ts::ChildResult r = run->finish();
            EXPECT_EQ(r.exit_code(), 0) << r.err;
        }
        const std::string written = exp_dat();
        EXPECT_TRUE(written == "top\n" || written == "macro1\n") << written;
        for (const auto &[path, content] : ts::files_below(proj.path()))
            EXPECT_NE(path.rfind(".exp_dat", 0), 0u) << path;
        if (HasFailure()) break;
    }
}

// A run holds the lock of its root cell only: a cell it reads can be
// expanded meanwhile, and the lock goes with a run that is killed.
TEST_F(TrovaskRun, HeldCellStopsOnlyItsOwnExpandersAndGoesWithAKilledRun) {
    write({{{"leaf", {{0, 0, 10, 0, 10}}, {}, {}, "", false},
            {"top", {}, {}, {call("l", "leaf", 5, 5)}, "", false}},
           {}});
    ts::ProgramRun held = stopping_run("locked", "hold", {"leaf"});
    held.timeout_seconds = 20;
    ts::StartedProgram holder(held);
    ASSERT_TRUE(holder.wait_for("held\n"));
    ts::ChildResult r = run({"top"});
    EXPECT_EQ(r.exit_code(), 0) << r.err;
    EXPECT_EQ(boxes("od_bxx"), (std::vector<tv::Rec>{{5, 15, 5, 15, 0}}));
    r = run({"leaf"});
    EXPECT_EQ(r.exit_code(), 1);
    EXPECT_EQ(err_lines(r), refusal("leaf"));
    EXPECT_EQ(exp_dat(), "top\n");

    kill(holder.pid(), SIGKILL);
    EXPECT_EQ(holder.finish().signal(), SIGKILL);
    r = run({"leaf"});
    EXPECT_EQ(r.exit_code(), 0) << r.err;
    EXPECT_EQ(exp_dat(), "leaf\n");
    EXPECT_TRUE(inst.scrovel_runs().empty());
}

// A root cell directory that the user may write and enter but not list
// cannot be opened to hold its lock: it is expanded without one, as if
// there were no lock. Run as a user other than root, whom the permissions
// bind.
TEST_F(TrovaskRun, RootCellTheUserMayWriteButNotListIsExpandedWithoutItsLock) {
    const int user = ts::other_user();
    if (user < 0) GTEST_SKIP() << "no user other than root to run as here";
    write({{{"top", {{0, 0, 10, 0, 10}}, {}, {}, "", false}}, {}});
    ts::give_tree(tmp.path(), user);
    ts::give_tree(inst.path(), user);
    ts::ProgramRun r = program_run("trovask", {"top"});
    r.uid = user;
    const std::string cell = proj / "layout/top";
    ASSERT_EQ(chmod(cell.c_str(), 0311), 0);
    const ts::ChildResult result = ts::run_program(r);
    chmod(cell.c_str(), 0755);
    EXPECT_EQ(result.exit_code(), 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(exp_dat(), "top\n");
    EXPECT_EQ(boxes("od_bxx"), (std::vector<tv::Rec>{{0, 10, 0, 10, 0}}));
}

}  // namespace
