// End-to-end tests of the expander on crafted cells, as a hostile user
// would write them: repeat counts that would never end a loop, coordinates
// beyond the range of the records, an interrupt while a huge array is
// placed, a wire a billion units wide, and a file-size limit. Runs that
// could hang are under a watchdog, so that a regression fails the test
// instead of stopping the test run.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <fstream>
#include <thread>

#include "trovask_support.h"

namespace {

using gen::call;
using Clock = std::chrono::steady_clock;

// True once the process has ended (a zombie waiting for its parent).
bool has_ended(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const auto close = line.rfind(')');
    return close == std::string::npos || line.compare(close + 2, 1, "Z") == 0;
}

class TrovaskHostile : public tv::Expander {
protected:
    // Runs trovask in the project through /bin/sh with the given shell
    // prefix (for example a ulimit), killed after timeout seconds.
    ts::ChildResult run_limited(const std::vector<std::string> &args, int timeout,
                                const std::string &shell_prefix = "",
                                const std::function<void(int)> &on_start = nullptr) {
        ts::ProgramRun r = program_run("trovask", args);
        r.argv.insert(r.argv.begin(), {"/bin/sh", "-c", shell_prefix + "exec \"$0\" \"$@\""});
        r.timeout_seconds = timeout;
        r.on_start = on_start;
        return ts::run_program(r);
    }

    // Runs trovask in the project and sends it sig once the marker file
    // exists and the delay has passed; answered is how long it then took to
    // end, -1 when it had not ended 5 seconds after the signal (it is then
    // killed).
    ts::ChildResult run_signalled(const std::vector<std::string> &args, const std::string &marker,
                                  std::chrono::milliseconds delay, int sig, double &answered) {
        answered = -1;
        return run_limited(args, 60, "", [&](int pid) {
            for (int i = 0; i < 4000 && !ts::exists(marker); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            std::this_thread::sleep_for(delay);
            const auto sent = Clock::now();
            kill(pid, sig);
            // Bounded, whatever the program does: 5 seconds, then SIGKILL.
            while (!has_ended(pid) && Clock::now() - sent < std::chrono::seconds(5))
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            if (!has_ended(pid))
                kill(pid, SIGKILL);
            else
                answered = std::chrono::duration<double>(Clock::now() - sent).count();
        });
    }
};

// The bound on ending the run after the interrupt: a second, three in a
// sanitizer build, whose programs run several times slower.
#if defined(__SANITIZE_ADDRESS__)
constexpr double interrupt_bound = 3.0;
#else
constexpr double interrupt_bound = 1.0;
#endif

// Counts of 2147483647 with a -1 as the other count: arrays without
// elements, which add nothing to what the cell's other elements give,
// with polygons and discretised.
TEST_F(TrovaskHostile, RepeatCountsOfTheLargestIntWithANegativeOneGiveNoElement) {
    const int big = INT_MAX;
    const auto design = [&](bool hostile) {
        gen::Cell top{"top", {{0, 0, 10, 0, 10}}, {}, {call("c", "leaf", 300, 0)}, "", false};
        top.nors = {{1, 2, {{0, 0}, {4, 0}, {0, 4}}}};
        if (hostile) {
            top.boxes.push_back({1, 0, 10, 0, 10, 0, big, 0, -1});
            top.boxes.push_back({2, 0, 10, 0, 10, 0, -1, 0, big});
            top.calls.push_back(call("a", "leaf", 100, 0, 0, big, 0, -1, 0));
            top.calls.push_back(call("b", "leaf", 200, 0, 0, -1, 0, big, 0));
            top.nors.push_back({1, 2, {{0, 0}, {10, 0}, {0, 10}}, big, -1, 0, 0});
            top.nors.push_back({1, 2, {{0, 0}, {10, 0}, {0, 10}}, -1, big, 0, 0});
        }
        return gen::Design{{{"leaf", {{3, 0, 5, 0, 5}}, {}, {}, "", false}, top}, {}};
    };
    for (const std::vector<std::string> &args : {std::vector<std::string>{"top"}, {"-d", "top"}}) {
        SCOPED_TRACE(args[0]);
        std::vector<std::vector<tv::Rec>> streams[2];
        std::vector<tv::Polygon> polys[2];
        for (int hostile = 0; hostile < 2; ++hostile) {
            fresh_project();
            write(design(hostile));
            const ts::ChildResult r = run_limited(args, 20);
            ASSERT_EQ(r.exit_code(), 0) << r.err;
            EXPECT_EQ(r.err, "");
            for (const char *mask : tv::mask_names) streams[hostile].push_back(boxes(std::string(mask) + "_bxx"));
            if (args.size() == 1) polys[hostile] = polygons("ps_nxx");
            expect_info2_matches_streams();
        }
        EXPECT_EQ(streams[1], streams[0]);
        tv::expect_polygons(polys[1], polys[0]);
        EXPECT_EQ(streams[1][3], (std::vector<tv::Rec>{{300, 305, 0, 5, 0}}));
        EXPECT_EQ(streams[1][0].front(), (tv::Rec{0, 10, 0, 10, 0}));
    }
}

TEST_F(TrovaskHostile, CoordinatesBeyondTheRecordRangeEndTheRunNamingTheCell) {
    struct Case {
        const char *what;
        gen::Design design;
        std::vector<std::string> args;
        std::string cell;
    };
    const gen::Cell leaf{"leaf", {{0, 0, 10, 0, 10}}, {}, {}, "", false};
    const std::vector<Case> cases = {
        {"box placed beyond",
         {{{"leaf", {{0, 2000000000, 2000000010, 0, 10}}, {}, {}, "", false},
           {"top", {}, {}, {call("a", "leaf", 1000000000, 0)}, "", false}},
          {}},
         {"top"},
         "leaf"},
        {"box placed beyond below zero",
         {{{"leaf", {{0, 0, 10, -2000000000, -1999999990}}, {}, {}, "", false},
           {"top", {}, {}, {call("a", "leaf", 0, -1000000000)}, "", false}},
          {}},
         {"top"},
         "leaf"},
        {"fourth element of a call array",
         {{leaf, {"top", {}, {}, {call("a", "leaf", 0, 0, 0, 3, 1000000000)}, "", false}}, {}},
         {"top"},
         "leaf"},
        {"third element of an array in a middle cell",
         {{{"leaf", {{0, 2000000000, 2000000010, 0, 10}}, {}, {}, "", false},
           {"mid", {}, {}, {call("l", "leaf", 0, 0, 0, 3, 100000000)}, "", false},
           {"top", {}, {}, {call("m", "mid")}, "", false}},
          {}},
         {"top"},
         "leaf"},
        {"fourth element of a box array",
         {{{"top", {{0, 0, 10, 0, 10, 1000000000, 3, 0, 0}}, {}, {}, "", false}}, {}},
         {"top"},
         "top"},
        {"box scaled by the number of samples",
         {{{"top", {{0, 300000000, 300000010, 0, 10}}, {}, {}, "", false}}, {}},
         {"-d10", "top"},
         "top"},
        {"call scaled by the number of samples",
         {{leaf, {"top", {}, {}, {call("a", "leaf", 300000000, 0)}, "", false}}, {}},
         {"-d10", "top"},
         "top"},
        {"window scaled by the number of samples",
         {{{"top", {{0, 300000000, 300000010, 0, 10}}, {}, {}, "", false}}, {}},
         {"-d10", "-w0,300000005,0,10", "top"},
         "top"},
        // Mirrored and placed back into the range, but beyond it when scaled
        // in its own coordinates.
        {"cell box scaled by the number of samples under a window",
         {{{"leaf", {{0, 300000000, 300000010, 0, 10}}, {}, {}, "", false},
           {"top", {}, {}, {call("a", "leaf", 100000000, 0, 4)}, "", false}},
          {}},
         {"-d10", "-w-200000005,0,-1,11", "top"},
         "leaf"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fresh_project();
        write(c.design);
        expect_error_exit(run_limited(c.args, 30),
                          "trovask: error: coordinate out of range in cell \"" + c.cell + "\"");
    }
}

// -2147483648 has no stored form: a box that lands on it ends the run like
// one beyond the range, naming its cell, and what was written is emptied,
// so that no box of -2147483647 stands in its place. So does a root cell
// whose box, written to "info3", holds it.
TEST_F(TrovaskHostile, ACoordinateOfMinusTwoToTheThirtyFirstIsOutOfRange) {
    const gen::Cell wide{"top", {{0, 0, 10, 0, 10}}, {}, {}, "", false};
    const struct {
        const char *what;
        gen::Design design;
        std::string cell;
    } cases[] = {
        {"leaf box placed onto it",
         {{{"leaf", {{0, -2147483000, -2147482990, 0, 10}}, {}, {}, "", false},
           {"top", {{1, 0, 10, 0, 10}}, {}, {call("a", "leaf", -648, 0)}, "", false}},
          {}},
         "leaf"},
        {"box up to the top mirrored in x and placed at -1",
         {{{"leaf", {{0, 2147483637, 2147483647, 0, 10}}, {}, {}, "", false},
           {"top", {{1, 0, 10, 0, 10}}, {}, {call("a", "leaf", -1, 0, 4)}, "", false}},
          {}},
         "leaf"},
        {"root box", {{wide}, {}}, "top"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fresh_project();
        write(c.design);
        if (c.cell == "top") {
            // The library writes -2147483647 for it: after the padding
            // (0xEE), the lowest digit of the stored magnitude, next to
            // the minus, is raised by one.
            ts::CellWriter(proj.path(), "layout", "top").open("info").put(ts::info(-2147483647, 10, 0, 10));
            const std::string info = proj.stream_path("layout", "top", "info");
            std::string bytes = ts::read_file(info);
            const std::size_t first = bytes.find_first_not_of('\xEE');
            ASSERT_EQ(static_cast<unsigned char>(bytes.at(first)), 0xDAu);
            bytes[first] = static_cast<char>(0xDB);
            ts::write_file(info, bytes);
        }
        expect_error_exit(run_limited({"top"}, 30),
                          "trovask: error: coordinate out of range in cell \"" + c.cell + "\"");
        for (const char *mask : tv::mask_names) EXPECT_EQ(boxes(std::string(mask) + "_bxx"), std::vector<tv::Rec>{});
    }
}

// A leaf placed 60000 x 60000 times: 3.6 billion placements, through a cell
// called once by the root (one placement run per element) or by the root
// itself (all in one run). An interrupt while they are made ends the run
// within a second, also when a window leaves nearly all of them unwritten.
TEST_F(TrovaskHostile, InterruptAmongBillionsOfPlacementsEndsTheRunWithinASecond) {
    const gen::Cell leaf{"leaf", {{0, 0, 10, 0, 10}}, {}, {}, "", false};
    const auto array = call("l", "leaf", 0, 0, 0, 59999, 20, 59999, 20);
    const gen::Design through_mid{
        {leaf, {"mid", {}, {}, {array}, "", false}, {"top", {}, {}, {call("m", "mid")}, "", false}}, {}};
    const struct {
        const char *what;
        gen::Design design;
        std::vector<std::string> args;
    } cases[] = {
        {"through a middle cell", through_mid, {"top"}},
        {"through a middle cell, windowed", through_mid, {"-w0,5,0,5", "top"}},
        {"in one array of the root", {{leaf, {"top", {}, {}, {array}, "", false}}, {}}, {"top"}},
    };
    const std::string marker = proj.stream_path("layout", "top", "cmf_bxx");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fresh_project();
        write(c.design);
        double answered;
        const ts::ChildResult r = run_signalled(c.args, marker, std::chrono::milliseconds(100), SIGINT, answered);
        EXPECT_GE(answered, 0) << "not ended 5 s after the interrupt";
        EXPECT_LT(answered, interrupt_bound);
        EXPECT_EQ(r.exit_code(), 1);
        EXPECT_EQ(err_lines(r), (std::vector<std::string>{"trovask: interrupted due to signal: 2",
                                                          "cleaning up top (running scrovel)",
                                                          "trovask: -- program aborted --"}));
        EXPECT_EQ(exp_dat(), "(absent)");
    }
}

// With -d a wire a billion units wide, of the points (1000000000, 0),
// (0, 0), (10, 0), is one box a billion rows high: its rows are swept
// without a table of them, in a few MiB, and at once. Tilted a little, its
// ends become edges walked row by row: a smaller such wire runs to its end
// with its boxes stacked row on row, and a large one, which would take
// seconds, answers SIGTERM within a second; neither holds its rows.
TEST_F(TrovaskHostile, WideWiresAreConvertedInLittleMemory) {
    constexpr long peak_bound_kib = 64 * 1024;
    const auto write_wire = [&](double width, double rise) {
        fresh_project();
        gen::Cell top{"top", {}, {}, {}, "", false};
        top.nors = {{0, 5, {{width, 0}, {0, 0}, {10, rise}}}};
        write({{top}, {}});
    };
    {
        SCOPED_TRACE("a billion wide");
        write_wire(1e9, 0);
        const ts::ChildResult r = run_limited({"-d", "top"}, 60);
        EXPECT_EQ(r.exit_code(), 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(boxes("od_bxx"), (std::vector<tv::Rec>{{0, 10, -500000000, 500000000, 0}}));
        expect_info2_matches_streams();
        EXPECT_LT(r.peak_kib, peak_bound_kib);
    }
    {
        // Width 2e7 at a slope of 2e-5: the ends lean by 400 units over
        // 2e7 rows, so each row's span, 10 wide (9 or 11 where one end has
        // stepped before the other), moves every 50000 rows or so.
        SCOPED_TRACE("twenty million wide, tilted");
        write_wire(2e7, 0.0002);
        const ts::ChildResult r = run_limited({"-d", "top"}, 60);
        EXPECT_EQ(r.exit_code(), 0);
        EXPECT_EQ(r.err, "");
        const std::vector<tv::Rec> got = boxes("od_bxx");
        ASSERT_GT(got.size(), 400u);
        EXPECT_LT(got.size(), 2000u);
        EXPECT_EQ(got.front()[2], -10000000);
        EXPECT_EQ(got.back()[3], 10000000);
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_LE(got[i][0], 210);
            EXPECT_GE(got[i][1] - got[i][0], 9);
            EXPECT_LE(got[i][1] - got[i][0], 11);
            if (i > 0) {
                EXPECT_EQ(got[i][2], got[i - 1][3]) << "box " << i;
            }
        }
        expect_info2_matches_streams();
        EXPECT_LT(r.peak_kib, peak_bound_kib);
    }
    {
        SCOPED_TRACE("a billion wide, tilted, interrupted");
        write_wire(1e9, 0.00001);
        const std::string marker = proj.stream_path("layout", "top", "od_bxx");
        double answered;
        const ts::ChildResult r =
            run_signalled({"-d", "top"}, marker, std::chrono::milliseconds(300), SIGTERM, answered);
        EXPECT_GE(answered, 0) << "not ended 5 s after SIGTERM";
        EXPECT_LT(answered, interrupt_bound);
        expect_error_exit(r, "trovask: interrupted due to signal: 15");
        EXPECT_EQ(boxes("od_bxx"), std::vector<tv::Rec>{});
        EXPECT_LT(r.peak_kib, peak_bound_kib);
    }
}

// Polygons of thousands of sloped teeth, each row crossed by every tooth's
// two sides: a comb whose steep sides step once in x, and a zigzag at 4
// samples whose sides step 40 times. Sixteen times as high, their teeth
// add next to nothing to the memory of the run.
TEST_F(TrovaskHostile, TallTeethAreConvertedInLittleMemory) {
    // From right to left, on a base 10 high, teeth `width` apart: tooth i
    // rises from (width i + width - gap, 10), leaning left by `lean`, to
    // its tip `tip` wide and falls as far to (width i, 10).
    const auto teeth = [](int count, double width, double gap, double tip, double lean, double height) {
        std::vector<std::array<double, 2>> points = {{0, 0}, {width * count, 0}, {width * count, 10}};
        for (int i = count - 1; i >= 0; --i) {
            const double x = width * i, right = x + width - gap;
            for (const std::array<double, 2> p : {std::array<double, 2>{right, 10},
                                                  {right - lean, 10 + height},
                                                  {right - lean - tip, 10 + height},
                                                  {x, 10}})
                if (p != points.back()) points.push_back(p);
        }
        return points;
    };
    const struct {
        const char *what;
        int count;
        double width, gap, tip, lean, height;
        const char *option;
        std::size_t boxes;  // 0: not counted
    } cases[] = {
        {"comb of 4000 teeth", 4000, 4, 1, 1, 1, 100, "-d", 8001},
        {"zigzag of 1000 teeth at 4 samples", 1000, 20, 0, 0, 10, 62.5, "-d4", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        long peak[2];
        for (const int tall : {0, 1}) {
            fresh_project();
            gen::Cell top{"top", {}, {}, {}, "", false};
            top.nors = {{0, 1, teeth(c.count, c.width, c.gap, c.tip, c.lean, c.height * (tall ? 16 : 1))}};
            write({{top}, {}});
            const ts::ChildResult r = run_limited({c.option, "top"}, 60);
            EXPECT_EQ(r.exit_code(), 0);
            EXPECT_EQ(r.err, "");
            const std::vector<tv::Rec> got = boxes("od_bxx");
            if (c.boxes != 0) {
                EXPECT_EQ(got.size(), c.boxes);
            }
            EXPECT_GT(got.size(), 2000u);
            expect_info2_matches_streams();
            peak[tall] = r.peak_kib;
        }
        EXPECT_LT(peak[1] - peak[0], 8 * 1024) << "short " << peak[0] << " KiB, tall " << peak[1] << " KiB";
    }
}

// A polygon of 400000 points whose sweep cannot have the memory of its
// edges under a 48 MiB address space ends the run with message 6.
TEST_F(TrovaskHostile, AnElementBeyondTheMemoryEndsTheRunWithMessage6) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator needs the address space";
#else
    write({{ts::circle_polygon_cell(400000)}, {}});
    expect_error_exit(run_limited({"-d", "top"}, 60, "ulimit -v 49152; "), "trovask: sorry: cannot allocate core");
    EXPECT_EQ(boxes("od_bxx"), std::vector<tv::Rec>{});
#endif
}

// An element header claiming 2147483647 points over a stream of three: the
// run ends for the missing points, and through its clean-up, without
// reserving room for the points it claims (outside the sanitizer build,
// whose allocator needs the address space, the run gets 4 GiB of it).
TEST_F(TrovaskHostile, ClaimedPointCountBeyondTheStreamEndsTheRunWithoutReservingIt) {
#if defined(__SANITIZE_ADDRESS__)
    const std::string limit;
#else
    const std::string limit = "ulimit -v 4194304; ";
#endif
    struct Case {
        int type;
        std::vector<std::string> args;
    };
    for (const Case &c : std::vector<Case>{{2, {"top"}}, {2, {"-d", "top"}}, {5, {"top"}}, {3, {"top"}}}) {
        SCOPED_TRACE(std::to_string(c.type) + " " + c.args[0]);
        fresh_project();
        gen::Cell top{"top", {{0, 0, 10, 0, 10}}, {}, {}, "", false};
        gen::Nor claim{1, c.type, {{2, 0}, {5, 5}, {10, 0}}};
        claim.no_xy = INT_MAX;
        top.nors = {claim};
        write({{top}, {}});
        expect_error_exit(run_limited(c.args, 30, limit), "trovask: nor element: too few points");
    }
}

// Beyond the file-size limit a write fails like one on a full disk: the
// library reports it, and the error exit empties what the run wrote.
TEST_F(TrovaskHostile, FileSizeLimitEndsTheRunThroughTheErrorExit) {
    write({{{"top", {{0, 0, 10, 0, 10, 20, 9999, 0, 0}}, {}, {}, "", false}}, {}});
    const ts::ChildResult r = run_limited({"top"}, 30, "ulimit -f 16; ");
    EXPECT_FALSE(r.signaled()) << "signal " << r.signal();
    EXPECT_EQ(r.exit_code(), 1);
    EXPECT_EQ(err_lines(r), (std::vector<std::string>{"trovask: geo_fmt = 7: dmPutDesignData write error",
                                                      "trovask: error in vxl interface function",
                                                      "cleaning up top (running scrovel)",
                                                      "trovask: -- program aborted --"}));
    EXPECT_EQ(exp_dat(), "(absent)");
    EXPECT_EQ(ts::read_file(proj.stream_path("layout", "top", "od_bxx")), "");
    EXPECT_EQ(inst.scrovel_runs(), std::vector<std::string>{"-l top"});
}

}  // namespace
