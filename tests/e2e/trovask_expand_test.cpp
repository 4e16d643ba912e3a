// End-to-end tests of the expansion: generated projects are expanded by the
// built trovask and every stream it writes is read back through the library.
#include <algorithm>

#include "trovask_support.h"

namespace {

using gen::Box;
using gen::call;
using gen::Cell;
using gen::Design;
using tv::Rec;

// Fixture for end-to-end runs of trovask on one generated project. It compares every written
// stream with an independent flattening by tv::Reference, so each test sets up a design and a
// reference configured the same way, runs trovask, and then checks the results with
// expect_reference.
class TrovaskExpand : public tv::Expander {
protected:
    // Expects every mask's boxes to be those of the reference and the extra
    // ones, in any order, and the bounding boxes of the unexpanded
    // placements in "spec".
    void expect_reference(const Design &design, const tv::Reference &ref,
                          const std::array<std::vector<Rec>, 4> &extra = {},
                          const std::vector<std::string> &spec = {}) {
        // Reference boxes for the root "top", one vector per mask, indexed in the same order as
        // tv::mask_names and extra.
        auto want = ref.flatten(design, "top");
        for (int m = 0; m < 4; ++m) {
            // Extra boxes are for what the reference does not produce itself, such as the boxes a
            // polygon becomes under -d.
            want[m].insert(want[m].end(), extra[m].begin(), extra[m].end());
            // Only the expected side needs sorting here, because the written side comes from
            // sorted_boxes. Write order is not part of this check;
            // RecordsFollowCellPlacementAndBoxOrder checks it separately with boxes().
            std::sort(want[m].begin(), want[m].end());
            EXPECT_EQ(sorted_boxes(m), want[m]) << tv::mask_names[m];
        }
        // The counts in info2 must agree with the streams just compared.
        expect_info2_matches_streams();
        // Without terminals nothing is numbered.
        EXPECT_EQ(boxes("t_in_bxx"), std::vector<Rec>{});
        // spec holds one "bb" line per placement left unexpanded at the depth limit or kept by a
        // rule. It is empty when everything was flattened.
        EXPECT_EQ(specs("spec"), spec);
    }
    // Runs trovask and expects success with nothing on standard error.
    void run_clean(const std::vector<std::string> &args) {
        const ts::ChildResult r = run(args);
        EXPECT_EQ(r.exit_code(), 0);
        // An empty standard error means a warning also fails the test, not only a nonzero exit.
        EXPECT_EQ(r.err, "");
    }
    std::string stream_text(const std::string &stream) const {
        const std::string path = proj.stream_path("layout", "top", stream);
        // "(absent)" keeps a missing stream apart from one that was written empty. Tests that need
        // "" therefore really require the stream to exist.
        return ts::exists(path) ? ts::read_file(path) : "(absent)";
    }
};

TEST_F(TrovaskExpand, SmallHierarchyWritesEveryStream) {
    // The leaf has one od box, x 0..10 and y 0..5. The top has a ps box and places the leaf twice:
    // "a" unrotated at (100, 0), and "b" at (0, 50) with orientation 1.
    write({{{"leaf", {{0, 0, 10, 0, 5}}, {}, {}, "", false},
            {"top", {{1, 0, 1, 0, 1}}, {}, {call("a", "leaf", 100, 0), call("b", "leaf", 0, 50, 1)}, "", false}},
           {}});
    const ts::ChildResult r = run({"-v", "top"});
    EXPECT_EQ(r.exit_code(), 0);
    // Under -v each phase prints one line, and the depth shown is the default 1000 because no -c
    // was given.
    EXPECT_EQ(err_lines(r), (std::vector<std::string>{
                                "process is \"testproc\" (procid=1)", "project is \"" + proj.path() + "\"",
                                "linear expansion (exp. depth = 1000)", "cell: top",
                                "trovask: -- program finished --"}));
    // Tracing "b": orientation 1 maps (x, y) to (-y, x). The box x 0..10, y 0..5 becomes x -5..0,
    // y 0..10, and shifting by (0, 50) gives y 50..60.
    EXPECT_EQ(boxes("od_bxx"), (std::vector<Rec>{{100, 110, 0, 5, 0}, {-5, 0, 50, 60, 0}}));
    EXPECT_EQ(boxes("ps_bxx"), (std::vector<Rec>{{0, 1, 0, 1, 0}}));
    // A linear run writes these streams even with nothing to put in them.
    for (const char *empty : {"in_bxx", "cmf_bxx", "t_in_bxx", "spec", "tidpos", "tidnam", "anno_exp",
                              "od_nxx", "ps_nxx", "in_nxx", "cmf_nxx"})
        EXPECT_EQ(stream_text(empty), "") << empty;
    // These streams belong to other expansion kinds, so a linear run does not create them.
    for (const char *absent : {"pseudo_hier", "nettid", "n_in_bxx"})
        EXPECT_FALSE(has_stream(absent)) << absent;
    // The first column holds the box counts, two on od and one on ps, which match the two streams
    // above.
    EXPECT_EQ(info2(), (std::vector<std::array<int, 2>>{{2, 0}, {1, 0}, {0, 0}, {0, 0}, {0, 0}}));
    // The first four fields are the root's bounding box over all placements: x -5..110, y 0..60.
    // The fifth is the sample count, 0 without -d.
    EXPECT_EQ(info3(), (std::array<int, 5>{-5, 110, 0, 60, 0}));
    const auto t = tids("tid");
    ASSERT_EQ(t.size(), 1u);
    // The only terminal-id record is the root header: term_offset -1, the cell name, and "$" as
    // its instance.
    EXPECT_EQ(t[0].term_offset, -1);
    EXPECT_EQ(t[0].cell, "top");
    EXPECT_EQ(t[0].inst, "$");
    // exp_dat names the expanded root followed by a newline.
    EXPECT_EQ(exp_dat(), "top\n");
}

// The order of the records: the cells in work-list order (the root, then
// the cells below it), the placements of a cell in the order of its calls
// and array elements, and every box element through all placements.
TEST_F(TrovaskExpand, RecordsFollowCellPlacementAndBoxOrder) {
    // Box fields are mask, xl, xr, yb, yt, then dx, nx, dy, ny. The leaf's od box is therefore
    // repeated once at dx 10, and its ps box once at dy 5. Call arguments after the orientation
    // run nx, dx, ny, dy, so "m" places mid at y 1000 and 1500.
    write({{{"leaf", {{0, 0, 1, 0, 1, 10, 1, 0, 0}, {1, 0, 2, 0, 1, 0, 0, 5, 1}}, {}, {}, "", false},
            {"mid", {{0, 0, 2, 0, 2}}, {}, {call("a", "leaf", 100, 0)}, "", false},
            {"top", {{0, -5, -4, -5, -4}}, {},
             {call("m", "mid", 0, 1000, 0, 0, 0, 1, 500), call("d", "leaf", 0, -100, 1)}, "", false}},
           {}});
    run_clean({"top"});
    // The top's own box comes first, then mid's box through its two placements, then the leaf. The
    // leaf's placement through "d" is listed before the two through mid. Its element at x 0 goes
    // through all three placements before the element at x 10 does.
    EXPECT_EQ(boxes("od_bxx"), (std::vector<Rec>{{-5, -4, -5, -4, 0},
                                                 {0, 2, 1000, 1002, 0},
                                                 {0, 2, 1500, 1502, 0},
                                                 {-1, 0, -100, -99, 0},
                                                 {100, 101, 1000, 1001, 0},
                                                 {100, 101, 1500, 1501, 0},
                                                 {-1, 0, -90, -89, 0},
                                                 {110, 111, 1000, 1001, 0},
                                                 {110, 111, 1500, 1501, 0}}));
    // Under orientation 1, the ps element at y 5..6 becomes x -6..-5 through "d", and y 1005..1006
    // and 1505..1506 through mid.
    EXPECT_EQ(boxes("ps_bxx"), (std::vector<Rec>{{-1, 0, -100, -98, 0},
                                                 {100, 102, 1000, 1001, 0},
                                                 {100, 102, 1500, 1501, 0},
                                                 {-6, -5, -100, -98, 0},
                                                 {100, 102, 1005, 1006, 0},
                                                 {100, 102, 1505, 1506, 0}}));
    // Nine od records and six ps records, matching the two lists above.
    EXPECT_EQ(info2(), (std::vector<std::array<int, 2>>{{9, 0}, {6, 0}, {0, 0}, {0, 0}, {0, 0}}));
}

// A leaf on all masks with arrays, called by a middle cell in all eight
// orientations as arrays on both axes, called by the top in all eight again;
// the leaf is also called from the top directly.
Design orientation_design() {
    // The leaf has one box per mask, and three of them are arrays with nonzero repeats along x, y,
    // or both.
    Cell leaf{"leaf",
              {{0, 0, 4, 0, 2}, {1, 1, 3, 3, 9, 6, 1, 0, 0}, {2, -2, 0, -1, 1, 0, 0, 5, 2}, {3, 5, 6, 0, 1}},
              {}, {}, "", false};
    Cell mid{"mid", {{3, 0, 2, 0, 2}}, {}, {}, "", false};
    Cell top{"top", {{0, -1, 0, -1, 0}}, {}, {call("direct", "leaf", -300, -300, 5)}, "", false};
    // Each of the eight orientations is used once in mid and once in top. Top's nx cycles through
    // 0, 1 and 2, so arrays of several sizes are rotated.
    for (int o = 0; o < 8; ++o) {
        mid.calls.push_back(call("l" + std::to_string(o), "leaf", 40 * o, 7, o, 1, 15, 2, 17));
        top.calls.push_back(call("m" + std::to_string(o), "mid", 1000 * o, -50 * o, o, o % 3, 400, 1, -500));
    }
    return {{leaf, mid, top}, {}};
}

TEST_F(TrovaskExpand, OrientationsArraysAndScalingMatchTheReference) {
    const Design design = orientation_design();
    write(design);
    for (int s : {1, 4}) {
        SCOPED_TRACE(s);
        // s == 1 runs without -d; s == 4 discretises with 4 samples, which scales every coordinate
        // by 4 in the reference.
        const ts::ChildResult r = run(s == 1 ? std::vector<std::string>{"top"}
                                             : std::vector<std::string>{"-d4", "top"});
        ASSERT_EQ(r.exit_code(), 0) << r.err;
        EXPECT_EQ(r.err, "");
        tv::Reference ref;
        ref.samples = s;
        expect_reference(design, ref);
        // The last info3 field records the sample count, and it stays 0 when -d is not given.
        EXPECT_EQ(info3()[4], s == 1 ? 0 : 4);
        // Polygon streams such as od_nxx are written only without -d.
        EXPECT_EQ(has_stream("od_nxx"), s == 1);
    }
}

TEST_F(TrovaskExpand, SamplesDefaultComesFromTheProject) {
    // The project's settings supply the sample count that a bare -d or -d0 falls back to.
    proj.write_dmrc("301\n1\n0.5\n2\n");
    const Design design{{{"top", {{0, 1, 3, -2, 5, 10, 1, 0, 0}}, {}, {}, "", false}}, {}};
    write(design);
    for (const char *opt : {"-d", "-d0"}) {
        run_clean({opt, "top"});
        // The factor here is 2. The box x 1..3, y -2..5 becomes 2..6, -4..10, and its repeat 10 to
        // the right, x 11..13, becomes 22..26.
        EXPECT_EQ(boxes("od_bxx"), (std::vector<Rec>{{2, 6, -4, 10, 0}, {22, 26, -4, 10, 0}})) << opt;
        EXPECT_EQ(info3(), (std::array<int, 5>{2, 26, -4, 10, 2})) << opt;
    }
}

TEST_F(TrovaskExpand, DepthLimitDropsDeeperCells) {
    // The leaf carries a mask-2 box. It is reached through mid at depth two, and directly through
    // "d" at depth one.
    const Design design{{{"leaf", {{2, 0, 1, 0, 1}}, {}, {}, "", false},
                         {"mid", {{1, 0, 2, 0, 2}}, {}, {call("l", "leaf", 3, 3, 0, 1, 5)}, "", false},
                         {"top", {{0, 0, 3, 0, 3}}, {}, {call("m", "mid", 10, 0, 2), call("d", "leaf", -20, 0, 5)}, "", false}},
                        {}};
    write(design);
    // The leaf lies one level below the top on one path and two on the other;
    // the placements at the limit leave their bounding boxes in "spec".
    const std::vector<std::vector<std::string>> spec = {
        {"bb -21 10 -4 3 top"},
        {"bb -21 -20 -1 0 leaf", "bb 1 10 -4 0 mid"},
        {"bb 6 7 -4 -3 leaf", "bb 1 2 -4 -3 leaf"},
        {}};
    // Depth 0 leaves even the root unexpanded and records its own bounding box. Depth 3 expands
    // everything, so spec is empty.
    for (int depth : {0, 1, 2, 3}) {
        SCOPED_TRACE(depth);
        run_clean({"-c" + std::to_string(depth), "top"});
        tv::Reference ref;
        ref.depth = depth;
        expect_reference(design, ref, {}, spec[depth]);
        // At depth 0 nothing of the root is expanded, so no root header is written to "tid".
        EXPECT_EQ(tids("tid").size(), depth > 0 ? 1u : 0u);
        // The spec stream is written at every depth, even when it is empty.
        EXPECT_TRUE(has_stream("spec"));
    }
}

TEST_F(TrovaskExpand, ExpansionKindChoosesTheStreams) {
    write({{{"top", {{2, 0, 1, 0, 1}}, {}, {}, "", false}}, {}});
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> written, removed, untouched;
    };
    const std::vector<Case> cases = {
        {{}, {"tid", "spec", "t_in_bxx", "tidpos", "tidnam", "anno_exp"}, {"pseudo_hier"}, {"nettid", "n_in_bxx"}},
        {{"-H"}, {"tid", "t_in_bxx"}, {"spec", "pseudo_hier"}, {"nettid", "n_in_bxx"}},
        {{"-N"}, {"nettid", "n_in_bxx"}, {"spec", "pseudo_hier"}, {"tid", "t_in_bxx"}},
        {{"-h"}, {"tid", "pseudo_hier"}, {"spec"}, {"nettid"}},
        {{"-hH"}, {"pseudo_hier"}, {"spec"}, {}},
        {{"-b"}, {"tid", "spec"}, {"pseudo_hier"}, {"tidpos", "tidnam", "anno_exp"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.empty() ? "linear" : c.args[0]);
        // Every stream is first filled with "old", so a stream that a run neither rewrites nor
        // deletes is still recognisable afterwards.
        for (const char *s : {"tid", "nettid", "spec", "pseudo_hier", "t_in_bxx", "n_in_bxx", "tidpos",
                              "tidnam", "anno_exp"})
            proj.write_stream("layout", "top", s, "old");
        std::vector<std::string> args = c.args;
        args.push_back("top");
        run_clean(args);
        for (const auto &s : c.written) EXPECT_NE(stream_text(s), "old") << s;
        // The root's header is the only terminal-id record.
        const auto t = tids(c.args == std::vector<std::string>{"-N"} ? "nettid" : "tid");
        ASSERT_EQ(t.size(), 1u);
        EXPECT_EQ(t[0].term_offset, -1);
        EXPECT_EQ(t[0].cell + " " + t[0].inst, "top $");
        for (const auto &s : c.removed) EXPECT_FALSE(has_stream(s)) << s;
        for (const auto &s : c.untouched) EXPECT_EQ(stream_text(s), "old") << s;
        // pseudo_hier is written empty only under -h or -hH. In the other cases it is deleted, so
        // stream_text returns "(absent)".
        EXPECT_EQ(stream_text("pseudo_hier") == "", c.args == std::vector<std::string>{"-h"} ||
                                                        c.args == std::vector<std::string>{"-hH"});
        // The flag is passed only in the -N case.
        expect_info2_matches_streams(c.args == std::vector<std::string>{"-N"});
    }
}

TEST_F(TrovaskExpand, WindowSelectsBoxesAndPlacements) {
    // The top has three od boxes along x at 0, 20 and 40. It places sub three times at y 20
    // through nx 2, dx 20, giving s0, s1 and s2.
    write({{{"sub", {{0, 0, 10, 0, 10}}, {}, {}, "", false},
            {"top", {{0, 0, 10, 0, 10}, {0, 20, 30, 0, 10}, {0, 40, 50, 0, 10}}, {},
             {call("s", "sub", 0, 20, 0, 2, 20)}, "", false}},
           {}});
    const Rec a{0, 10, 0, 10, 0}, b{20, 30, 0, 10, 0}, c{40, 50, 0, 10, 0};
    const Rec s0{0, 10, 20, 30, 0}, s1{20, 30, 20, 30, 0}, s2{40, 50, 20, 30, 0};
    struct Case {
        std::vector<std::string> args;
        std::vector<Rec> od;
        std::array<int, 5> info3;
        std::string warning;
    };
    const std::vector<Case> cases = {
        {{"-w12,38,2,25"}, {b, s1}, {12, 38, 2, 25, 0}, ""},
        {{"-w10,40,2,25"}, {b, s1}, {10, 40, 2, 25, 0}, ""},
        {{"-w-100,25,-5,25"}, {a, b, s0, s1}, {0, 25, 0, 25, 0}, ""},
        {{"-w-100,100,-100,100"}, {a, b, c, s0, s1, s2}, {0, 50, 0, 30, 0},
         "warning: partial expansion turned off, cell inside exp_reg\n"},
        // The window is scaled once, after the calls were chosen unscaled.
        {{"-d2", "-w12,38,2,25"}, {{40, 60, 0, 20, 0}, {40, 60, 40, 60, 0}}, {24, 76, 4, 50, 2}, ""},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.args.back());
        std::vector<std::string> args = k.args;
        args.push_back("top");
        const ts::ChildResult r = run(args);
        ASSERT_EQ(r.exit_code(), 0);
        EXPECT_EQ(r.err, k.warning);
        EXPECT_EQ(boxes("od_bxx"), k.od);
        EXPECT_EQ(info3(), k.info3);
        expect_info2_matches_streams();
    }
    // The first window touches the cell only along x = 50. The second misses it entirely, so in
    // both cases no box stream is written.
    for (const char *outside : {"-w50,60,0,30", "-w100,200,100,200"}) {
        SCOPED_TRACE(outside);
        // Each window gets a new project so that no stream from the previous run is still present.
        fresh_project();
        write({{{"top", {{0, 0, 50, 0, 30}}, {}, {}, "", false}}, {}});
        const ts::ChildResult r = run({outside, "top"});
        EXPECT_EQ(r.exit_code(), 0);
        EXPECT_EQ(r.err, "warning: cell 'top' not expanded, outside exp. region\n");
        EXPECT_FALSE(has_stream("od_bxx"));
        // exp_dat is still written even when the root was not expanded.
        EXPECT_EQ(exp_dat(), "top\n");
    }
}

TEST_F(TrovaskExpand, MacroCellsContributeOnlyTheirMasks) {
    struct Case {
        const char *what;
        std::string mid_macro, leaf_macro, xdata;
        std::map<std::string, std::uint64_t> masks;
    };
    const std::vector<Case> cases = {
        {"is_macro with masks", "1 ps+in", "", "", {{"mid", 0b0110}}},
        {"is_macro flag only", "1", "", "", {}},
        {"is_macro flag 0 with masks", "0 ps", "", "", {}},
        {"unknown and empty names", "1 xx+cmf++od", "", "", {{"mid", 0b1000}}},
        {"nested macros", "1 ps+in", "1\nin+cmf", "", {{"mid", 0b0110}, {"leaf", 0b1100}}},
        {"status file", "1 ps", "", "mid 0000000000 2 3 0 2\n", {{"mid", 0b0101}}},
        {"status file without masks", "1 ps", "", "mid 0000000000 2 1\n", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fresh_project();
        const Design design{
            {{"leaf", {{0, 0, 1, 0, 1}, {1, 0, 2, 0, 2}, {2, 0, 3, 0, 3}, {3, 0, 4, 0, 4}}, {}, {}, c.leaf_macro, false},
             {"mid", {{0, 5, 6, 5, 6}, {1, 5, 7, 5, 7}, {2, 5, 8, 5, 8}, {3, 5, 9, 5, 9}}, {},
              {call("l", "leaf", 10, 10, 3)}, c.mid_macro, false},
             {"top", {{1, 0, 1, 0, 1}}, {}, {call("m", "mid", 100, 0, 0, 1, 50), call("l2", "leaf", 0, 100)}, "", false}},
            {}};
        write(design);
        // A project status file is written only for the cases that supply one.
        if (!c.xdata.empty()) ts::write_file(proj / ".dmxdata", c.xdata);
        run_clean({"top"});
        tv::Reference ref;
        ref.macro_masks = c.masks;
        expect_reference(design, ref);
    }
}

Design two_level(bool mid_devmod) {
    // The last Cell field marks mid as having a device-model file when mid_devmod is set.
    return {{{"leaf", {{2, 0, 1, 0, 1}}, {}, {}, "", false},
             {"mid", {{1, 0, 2, 0, 2}}, {}, {call("l", "leaf", 3, 3)}, "", mid_devmod},
             {"top", {{0, 0, 3, 0, 3}}, {}, {call("m", "mid", 10, 0, 0, 1, 20)}, "", false}},
            {}};
}

// A cell with non-orthogonal elements: the mask box streams are closed
// around its polygons and reopened for appending, so that no box of the
// cells before or after it is lost; with -d the polygon streams are removed
// and the elements become boxes.
TEST_F(TrovaskExpand, CellWithElementsKeepsEveryBox) {
    const Design design = two_level(false);
    write(design);
    {
        ts::CellWriter mid(proj.path(), "layout", "mid");
        struct geo_nor_head head = {};
        // The element is of type 1 with three points: a right triangle with legs of 2 at the
        // origin of mid.
        head.elem_type = 1, head.no_xy = 3;
        mid.open("nor").put(head);
        const double points[][2] = {{0, 0}, {2, 0}, {0, 2}};
        for (const auto &xy : points) {
            struct geo_nor_point p = {xy[0], xy[1]};
            mid.put(p);
        }
    }
    for (int s : {1, 2}) {
        SCOPED_TRACE(s);
        // mid is placed at x 10 and x 30, so with -d2 each triangle box appears at x 20 and x 60.
        run_clean(s == 1 ? std::vector<std::string>{"top"} : std::vector<std::string>{"-d2", "top"});
        tv::Reference ref;
        ref.samples = s;
        // With -d2 the triangle becomes boxes on od, its rows [0,4] and
        // [0,2] x2, through both placements of mid.
        std::array<std::vector<Rec>, 4> triangle;
        if (s == 2) triangle[0] = {{20, 24, 0, 1, 0}, {60, 64, 0, 1, 0}, {20, 22, 1, 3, 0}, {60, 62, 1, 3, 0}};
        expect_reference(design, ref, triangle);
        // Each of the four polygon streams exists only in the run without -d.
        for (const char *mask : tv::mask_names) EXPECT_EQ(has_stream(std::string(mask) + "_nxx"), s == 1) << mask;
        if (s == 1) {
            // The triangle through both placements of mid.
            tv::Polygon a{1, {{10, 0}, {12, 0}, {10, 2}}, {}}, b{1, {{30, 0}, {32, 0}, {30, 2}}, {}};
            tv::expect_polygons(polygons("od_nxx"), {a, b});
        }
    }
}

TEST_F(TrovaskExpand, DeviceModelCellsAreKeptUnlessProbingIsOff) {
    struct Case {
        std::vector<std::string> args;
        bool devmod_file;
        std::string xdata;
        bool kept;
    };
    const std::vector<Case> cases = {
        {{}, true, "", true},
        {{"-x"}, true, "", false},
        {{"-H"}, true, "", true},
        {{"-h"}, true, "", false},
        {{}, false, "", false},
        {{}, false, "mid 0000000000 3 1\n", true},
        {{}, false, "mid 0000000000 4 1\n", true},
        {{"-x"}, false, "mid 0000000000 3 1\n", false},
        {{}, false, "mid 0000000000 3 2\n", false},
        {{"-H"}, false, "mid 0000000000 1 3 2\n", false},
    };
    for (const Case &c : cases) {
        // The trace records the number of options, the device-model flag and the status text,
        // because the cases have no names.
        SCOPED_TRACE(testing::Message() << c.args.size() << c.devmod_file << c.xdata);
        fresh_project();
        const Design design = two_level(c.devmod_file);
        write(design);
        if (!c.xdata.empty()) ts::write_file(proj / ".dmxdata", c.xdata);
        std::vector<std::string> args = c.args;
        args.push_back("top");
        run_clean(args);
        tv::Reference ref;
        // In a kept case the reference expects mid to be left as a placement with its bounding box
        // in spec, rather than flattened.
        if (c.kept) ref.kept = {"mid"};
        // A cell of type 1 with interface 3 in a hierarchical run becomes a
        // macro cell on its masks.
        if (c.xdata == "mid 0000000000 1 3 2\n") {
            ref.macro_masks = {{"mid", 0b0100}};
            ref.kept = {"leaf"};  // a plain cell of a hierarchical run is kept
        }
        expect_reference(design, ref);
    }
}

TEST_F(TrovaskExpand, ImportedCellsShareOrSeparateTheirRemoteNode) {
    // A second project acts as a library holding the real cell "pad".
    ts::Project lib(tmp / "lib");
    const Cell pad{"pad", {{0, 0, 4, 0, 4}, {3, 1, 2, 1, 2}}, {}, {}, "", false};
    gen::write_design(lib.path(), {{pad}, {}});
    // The library cell's bounding box is given to write as the box of both imported names.
    const gen::Bbox pad_box = gen::bounding_boxes({{pad}, {}}).at("pad");
    gen::add_import(proj.path(), "padA", "pad", lib.path());
    gen::add_import(proj.path(), "padB", "pad", lib.path());

    Cell mid{"mid", {{1, 0, 1, 0, 1}}, {}, {call("p", "padA", 10, 0, 3)}, "", false};
    Cell top{"top", {}, {},
             {call("m", "mid", 0, 0), call("a", "padA", 50, 0, 0, 1, 10), call("b", "padB", 0, 50, 6)}, "", false};
    // The call from mid and both calls from top name imported cells.
    mid.calls[0].imported = top.calls[1].imported = top.calls[2].imported = true;
    write({{mid, top}, {{"padA", pad_box}, {"padB", pad_box}}});

    // The reference has no notion of imports, so it flattens local copies of pad under the two
    // imported names.
    Cell pad_a = pad, pad_b = pad;
    pad_a.name = "padA", pad_b.name = "padB";
    const Design reference_design{{pad_a, pad_b, mid, top}, {}};
    // The remote node is classified in the remote project; a call shares it
    // unless the calling project's line for the local name says otherwise.
    struct Case {
        const char *what;
        std::string lib_xdata, proj_xdata;
        std::vector<std::string> args;
        std::map<std::string, std::uint64_t> masks;
        std::vector<std::string> kept;
        std::vector<std::string> spec;
    };
    // sep_b describes padB in the calling project, and macro_cmf describes pad in the library.
    const std::string sep_b = "padB 0000000000 2 3 0\n", macro_cmf = "pad 0000000000 2 3 3\n";
    const std::vector<Case> cases = {
        {"calling project separates padB", "", sep_b, {}, {{"padB", 0b0001}}, {}, {}},
        {"imported cells kept under -L", "", sep_b, {"-L"}, {{"padB", 0b0001}}, {"padA", "padB"},
         {"bb 0 4 46 50 padB(lib:pad)", "bb 50 54 0 4 padA(lib:pad)", "bb 60 64 0 4 padA(lib:pad)",
          "bb 10 14 -4 0 padA(lib:pad)"}},
        {"remote classification shared", macro_cmf, sep_b, {}, {{"padA", 0b1000}, {"padB", 0b0001}}, {}, {}},
        {"type 5 never separates", macro_cmf, "padB 0000000000 5 1\n", {}, {{"padA", 0b1000}, {"padB", 0b1000}}, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Both status files are written or deleted for every case, so none carries over from the
        // case before.
        for (const auto &[dir, xdata] : {std::pair{lib.path(), c.lib_xdata}, std::pair{proj.path(), c.proj_xdata}}) {
            if (xdata.empty())
                ts::remove_tree(dir + "/.dmxdata");
            else
                ts::write_file(dir + "/.dmxdata", xdata);
        }
        std::vector<std::string> args = c.args;
        args.push_back("top");
        run_clean(args);
        tv::Reference ref;
        ref.macro_masks = c.masks;
        ref.kept = c.kept;
        expect_reference(reference_design, ref, {}, c.spec);
    }
}

TEST_F(TrovaskExpand, MissingImportedCellIsReported) {
    Cell top{"top", {}, {}, {call("a", "ghost")}, "", false};
    top.calls[0].imported = true;
    // ghost is given a bounding box, but no import list names it.
    write({{top}, {{"ghost", {0, 1, 0, 1}}}});
    // The import list exists and names only "other", so the lookup of ghost fails instead of
    // finding no list at all.
    gen::add_import(proj.path(), "other", "pad", proj.path());  // a list without "ghost"
    const ts::ChildResult r = run({"top"});
    // The error exit runs scrovel on the root before aborting.
    EXPECT_EQ(r.exit_code(), 1);
    EXPECT_EQ(err_lines(r), (std::vector<std::string>{"trovask: error: cannot find imported cell \"ghost\"",
                                                      "cleaning up top (running scrovel)",
                                                      "trovask: -- program aborted --"}));
}

TEST_F(TrovaskExpand, ThreeDimensionalBoxesOnlyWithM) {
    // The leaf's second field list holds one three-dimensional box. Only -M makes it part of the
    // output, as ref.with_3dbox reproduces.
    const Design design{{{"leaf", {{0, 0, 1, 0, 1}}, {{1, 0, 5, 0, 5, 0, 0, 10, 1}}, {}, "", false},
                         {"top", {}, {}, {call("l", "leaf", 7, 7, 2)}, "", false}},
                        {}};
    write(design);
    for (bool m : {false, true}) {
        run_clean(m ? std::vector<std::string>{"-M", "top"} : std::vector<std::string>{"top"});
        tv::Reference ref;
        ref.with_3dbox = m;
        expect_reference(design, ref);
    }
}

TEST_F(TrovaskExpand, VerboseReportAndImageInstances) {
    // Both calls are named IMAGE, which makes them image instances in image mode.
    Cell top{"top", {{0, 0, 1, 0, 1}}, {}, {call("IMAGE", "img"), call("IMAGE", "img", 100, 0)}, "", false};
    write({{{"img", {{1, 0, 10, 0, 10}}, {}, {}, "", false}, top}, {}});
    // An empty mask_copies file in the process directory makes every run print the "not more
    // supported" warning first.
    ts::write_file(inst.process_dir("testproc") + "/mask_copies", "");
    const std::string head_lines[] = {"process is \"testproc\" (procid=1)", "project is \"" + proj.path() + "\""};
    struct Case {
        std::vector<std::string> args;
        bool morvex;
        std::vector<std::string> lines;
    };
    const std::string mc = "trovask: warning: mask_copies not more supported!";
    const std::vector<Case> cases = {
        {{"-vv"}, true,
         {mc, "trovask: running in quillow image mode", head_lines[0], head_lines[1],
          "linear expansion (exp. depth = 1000)", "cell: top", "-- proc'ing image on level 1 in cell \"top\"",
          "-- skipping image on level 1 in cell \"top\"", "trovask: -- program finished --"}},
        {{"-vvI"}, false,
         {mc, "trovask: warning: skipping all quillow images!", head_lines[0], head_lines[1],
          "linear expansion (exp. depth = 1000)", "cell: top", "-- skipping image on level 1 in cell \"top\"",
          "-- skipping image on level 1 in cell \"top\"", "trovask: -- program finished --"}},
        {{"-vvi", "-HL", "-d2", "-w-1,5,-1,5"}, true,
         {mc, head_lines[0], head_lines[1], "mixed linear/hierarchical expansion (lin. exp. depth = 1000)",
          "expansion of local cells only", "discretization (nr. of samples = 2)",
          "partial expansion (exp. region = -1, 5, -1, 5)", "cell: top", "trovask: -- program finished --"}},
        {{"-i"}, true, {mc}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0]);
        // The morvex file in the project turns image mode on. Under -vv the first image is
        // processed and the second skipped, while -I skips both.
        if (c.morvex)
            ts::write_file(proj / "morvex", "");
        else
            ts::remove_tree(proj / "morvex");
        std::vector<std::string> args = c.args;
        args.push_back("top");
        const ts::ChildResult r = run(args);
        EXPECT_EQ(r.exit_code(), 0);
        EXPECT_EQ(err_lines(r), c.lines);
    }
    // Without image mode both instances are ordinary calls.
    EXPECT_EQ(boxes("ps_bxx").size(), 2u);
}

}  // namespace
