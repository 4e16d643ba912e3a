// End-to-end tests of the expander's start-up failures, its numbered fatal
// errors, its error exit with the clean-up program, and its signal handling.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "trovask_support.h"

namespace {

using gen::call;

class TrovaskRun : public tv::Expander {
protected:
    // The run of the program built with a stopping point
    // (programs/trovask/tests/trovask_points.cpp): at point, action.
    ts::ChildResult run_stopping(const std::string &point, const std::string &action,
                                 const std::vector<std::string> &args) {
        ts::ProgramRun r = program_run("trovask", args);
        r.argv[0] = ts::build_dir() + "/programs/trovask/trovask_points";
        r.argv.insert(r.argv.begin() + 1, {point, action});
        return ts::run_program(r);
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

}  // namespace
