// End-to-end tests of terminals and annotations: the terminal-id streams
// with their headers and numbered terminal boxes, "tidpos", "tidnam",
// "anno_exp" with labels, the "spec" entries of unexpanded placements, and
// their errors. Every stream is compared with values computed by hand.
#include "trovask_support.h"

namespace {

using gen::call;
using gen::Cell;
using gen::Design;
using gen::Label;
using gen::Term;
using tv::Rec;
using Lines = std::vector<std::string>;

// Masks: od 0, ps 1, in 2 (with the terminal-box stream t_in_bxx), cmf 3.
constexpr int od = 0, ps = 1, in = 2, cmf = 3;

class TrovaskTerm : public tv::Expander {
protected:
    // Runs trovask and expects success with nothing on standard error.
    void run_clean(std::vector<std::string> args) {
        args.push_back("top");
        const ts::ChildResult r = run(args);
        ASSERT_EQ(r.exit_code(), 0) << r.err;
        EXPECT_EQ(r.err, "");
    }
    // The terminal-id records: "-1 cell inst m_nx m_ny" for a header,
    // "offset name t_nx t_ny" for a terminal.
    Lines tid(const std::string &stream = "tid") const {
        Lines out;
        gen::CellReader(proj.path(), "top").each(stream, GEO_TID, [&](DmStreamKey *) {
            const struct geo_tid &t = geo_tid;
            if (t.term_offset == -1)
                out.push_back("-1 " + std::string(t.cell_name) + " " + t.inst_name + " " +
                              std::to_string(t.m_nx) + " " + std::to_string(t.m_ny));
            else
                out.push_back(std::to_string(t.term_offset) + " " + t.term_name + " " +
                              std::to_string(t.t_nx) + " " + std::to_string(t.t_ny));
        });
        return out;
    }
    Lines text(const std::string &stream) const {
        const std::string path = proj.stream_path("layout", "top", stream);
        return ts::exists(path) ? ts::split_lines(ts::read_file(path)) : Lines{"(absent)"};
    }
    void status_file(const std::string &lines) { ts::write_file(proj / ".dmxdata", lines); }
};

// A terminal without an array, and one with.
Term term(const std::string &name, int mask, int xl, int xr, int yb, int yt) {
    return {name, mask, xl, xr, yb, yt, 0, 0, 0, 0};
}
Term term_array(const std::string &name, int mask, int xl, int xr, int yb, int yt, int dx, int nx,
                int dy, int ny) {
    return {name, mask, xl, xr, yb, yt, dx, nx, dy, ny};
}

Cell cell(const std::string &name, std::vector<gen::Box> boxes, std::vector<gen::Call> calls,
          std::vector<Term> terms, std::vector<Label> labels = {}) {
    Cell c{name, std::move(boxes), {}, std::move(calls), "", false};
    c.terms = std::move(terms);
    c.labels = std::move(labels);
    return c;
}

// Root terminals: a tid record each, a numbered copy per element on the mask
// with a terminal-box stream, none on the other masks; every element takes
// a number, also the ones the window drops.
TEST_F(TrovaskTerm, RootTerminalsAreNumberedOnEveryMask) {
    write({{cell("top", {}, {},
                 {term_array("a", in, 0, 2, 0, 2, 10, 1, 0, 0), term("g", od, 5, 6, 5, 6),
                  term_array("c", in, 20, 21, 0, 1, 0, 0, 5, 1)})},
           {}});
    struct Case {
        std::vector<std::string> args;
        std::vector<Rec> t_in, in, od;
    };
    const std::vector<Case> cases = {
        {{},
         {{0, 2, 0, 2, 0}, {10, 12, 0, 2, 1}, {20, 21, 0, 1, 3}, {20, 21, 5, 6, 4}},
         {{0, 2, 0, 2, 0}, {10, 12, 0, 2, 0}, {20, 21, 0, 1, 0}, {20, 21, 5, 6, 0}},
         {{5, 6, 5, 6, 0}}},
        {{"-d2"},
         {{0, 4, 0, 4, 0}, {20, 24, 0, 4, 1}, {40, 42, 0, 2, 3}, {40, 42, 10, 12, 4}},
         {{0, 4, 0, 4, 0}, {20, 24, 0, 4, 0}, {40, 42, 0, 2, 0}, {40, 42, 10, 12, 0}},
         {{10, 12, 10, 12, 0}}},
        // The window (9, 21, 0, 6) drops the first element of "a" and "g".
        {{"-w9,30,-1,10"},
         {{10, 12, 0, 2, 1}, {20, 21, 0, 1, 3}, {20, 21, 5, 6, 4}},
         {{10, 12, 0, 2, 0}, {20, 21, 0, 1, 0}, {20, 21, 5, 6, 0}},
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.empty() ? "plain" : c.args[0]);
        run_clean(c.args);
        EXPECT_EQ(tid(), (Lines{"-1 top $ 0 0", "0 a 1 0", "2 g 0 0", "3 c 0 1"}));
        EXPECT_EQ(boxes("t_in_bxx"), c.t_in);
        EXPECT_EQ(boxes("in_bxx"), c.in);
        EXPECT_EQ(boxes("od_bxx"), c.od);
        expect_info2_matches_streams();
        for (const char *empty : {"tidpos", "tidnam", "anno_exp", "spec"}) EXPECT_EQ(text(empty), Lines{}) << empty;
    }
}

// A tracked cell (kind 2) placed through a root array, through an unnamed
// root call and, two levels down, through both elements of an array of a
// plain cell; the root has a terminal of its own, which takes number 0.
Design tracked_design() {
    const Cell pad = cell("pad", {{od, 0, 4, 0, 4}}, {},
                          {term_array("a", in, 0, 1, 0, 1, 2, 1, 0, 0), term("g", od, 3, 4, 3, 4)},
                          {{"L", "hello", cmf, 1.5, 2.5}});
    const Cell mid = cell("mid", {}, {call("q", "pad", 10, 0)}, {});
    const Cell top = cell("top", {},
                          {call("p", "pad", 100, 0, 0, 1, 10), call("m", "mid", 0, 100, 0, 1, 50), call("", "pad", 0, -100)},
                          {term("vdd", in, -10, -9, -10, -9)});
    return {{pad, mid, top}, {}};
}

TEST_F(TrovaskTerm, TrackedCellGetsHeadersNumberedBoxesAndNames) {
    write(tracked_design());
    status_file("pad 0000000000 3 2\n");  // a device model of a macro cell: flatten and track
    const Lines tid_records = {"-1 top $ 0 0", "0 vdd 0 0",
                               "-1 pad p 1 0", "1 a 1 0", "5 g 0 0",
                               "-1 pad . 0 0", "7 a 1 0", "9 g 0 0",
                               "-1 pad . 0 0", "10 a 1 0", "12 g 0 0",
                               "-1 pad . 0 0", "13 a 1 0", "15 g 0 0"};
    const std::vector<Rec> t_in = {{-10, -9, -10, -9, 0}, {100, 101, 0, 1, 1}, {102, 103, 0, 1, 2},
                                   {110, 111, 0, 1, 3},   {112, 113, 0, 1, 4}, {0, 1, -100, -99, 7},
                                   {2, 3, -100, -99, 8},  {10, 11, 100, 101, 10}, {12, 13, 100, 101, 11},
                                   {60, 61, 100, 101, 13}, {62, 63, 100, 101, 14}};
    for (const bool extras : {true, false}) {
        SCOPED_TRACE(extras ? "with extras" : "-b");
        for (const char *s : {"tidpos", "tidnam", "anno_exp"}) proj.write_stream("layout", "top", s, "old\n");
        run_clean(extras ? std::vector<std::string>{} : std::vector<std::string>{"-b"});
        EXPECT_EQ(tid(), tid_records);
        EXPECT_EQ(boxes("t_in_bxx"), t_in);
        // The terminals are also plain geometry of every placement, element
        // by element; the labels are not.
        EXPECT_EQ(boxes("in_bxx"),
                  (std::vector<Rec>{{-10, -9, -10, -9, 0}, {100, 101, 0, 1, 0}, {110, 111, 0, 1, 0},
                                    {0, 1, -100, -99, 0}, {10, 11, 100, 101, 0}, {60, 61, 100, 101, 0},
                                    {102, 103, 0, 1, 0}, {112, 113, 0, 1, 0}, {2, 3, -100, -99, 0},
                                    {12, 13, 100, 101, 0}, {62, 63, 100, 101, 0}}));
        EXPECT_EQ(boxes("od_bxx"),
                  (std::vector<Rec>{{103, 104, 3, 4, 0}, {113, 114, 3, 4, 0}, {3, 4, -97, -96, 0},
                                    {13, 14, 103, 104, 0}, {63, 64, 103, 104, 0}, {100, 104, 0, 4, 0},
                                    {110, 114, 0, 4, 0}, {0, 4, -100, -96, 0}, {10, 14, 100, 104, 0},
                                    {60, 64, 100, 104, 0}}));
        EXPECT_EQ(boxes("cmf_bxx"), std::vector<Rec>{});
        expect_info2_matches_streams();
        if (!extras) {
            for (const char *s : {"tidpos", "tidnam", "anno_exp"}) EXPECT_EQ(text(s), Lines{"old"}) << s;
            continue;
        }
        EXPECT_EQ(text("tidpos"),
                  (Lines{"100 0 104 4 10 0", "0 -100 4 -96 0 0", "10 100 14 104 0 0", "60 100 64 104 0 0"}));
        EXPECT_EQ(text("tidnam"), (Lines{".", "m[0]/q", "m[1]/q"}));
        EXPECT_EQ(text("anno_exp"),
                  (Lines{// the root array: entry by entry, each element named again
                         "p[0] pad 0", "a[0] 2 100 0", "/ 0", "a[1] 2 102 0",
                         "p[1] pad 0", "a[0] 2 110 0", "/ 0", "a[1] 2 112 0",
                         "p[0] pad 0", "g 0 103 3", "p[1] pad 0", "g 0 113 3",
                         "p[0] pad 1", "3 L hello 3 101 2 0 0 ~", "p[1] pad 1", "3 L hello 3 111 2 0 0 ~",
                         // the unnamed call: one instance for all its pairs
                         ". pad 0", "a[0] 2 0 -100", "/ 0", "a[1] 2 2 -100", "/ 0", "g 0 3 -97",
                         "/ 1", "3 L hello 3 1 -98 0 0 ~",
                         // two levels down: the path names the instance
                         "m[0]/q pad 0", "a[0] 2 10 100", "/ 0", "a[1] 2 12 100", "/ 0", "g 0 13 103",
                         "/ 1", "3 L hello 3 11 102 0 0 ~",
                         "m[1]/q pad 0", "a[0] 2 60 100", "/ 0", "a[1] 2 62 100", "/ 0", "g 0 63 103",
                         "/ 1", "3 L hello 3 61 102 0 0 ~"}));
    }
}

// A kept cell (kind 1) writes neither geometry nor pairs: only its headers
// and numbered boxes; a window drops boxes and keeps their numbers.
TEST_F(TrovaskTerm, KeptCellHasOnlyItsNumberedTerminals) {
    const Cell pad = cell("pad", {{od, 0, 4, 0, 4}}, {},
                          {term_array("a", in, 0, 1, 0, 1, 2, 1, 0, 0), term("b", in, 3, 4, 0, 1)},
                          {{"L", "", cmf, 1, 1}});
    write({{pad, cell("top", {}, {call("p", "pad", 100, 0, 0, 1, 10)}, {})}, {}});
    status_file("pad 0000000000 3 1\n");
    struct Case {
        std::vector<std::string> args;
        Lines tid, tidpos;
        std::vector<Rec> t_in;
    };
    const std::vector<Case> cases = {
        {{},
         {"-1 top $ 0 0", "-1 pad p 1 0", "0 a 1 0", "4 b 0 0"},
         {"100 0 104 4 10 0"},
         {{100, 101, 0, 1, 0}, {102, 103, 0, 1, 1}, {110, 111, 0, 1, 2}, {112, 113, 0, 1, 3},
          {103, 104, 0, 1, 4}, {113, 114, 0, 1, 5}}},
        // The window (105, 112, 0, 4) leaves the second element of the array,
        // and of its terminals only the first element of "a".
        {{"-w105,112,-5,10"},
         {"-1 top $ 0 0", "-1 pad p 1 0", "0 a 1 0", "2 b 0 0"},
         {"110 0 114 4 10 0"},
         {{110, 111, 0, 1, 0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.empty() ? "plain" : c.args[0]);
        run_clean(c.args);
        EXPECT_EQ(tid(), c.tid);
        EXPECT_EQ(text("tidpos"), c.tidpos);
        EXPECT_EQ(text("tidnam"), Lines{});
        EXPECT_EQ(text("anno_exp"), Lines{});
        EXPECT_EQ(boxes("t_in_bxx"), c.t_in);
        for (const char *s : {"od_bxx", "in_bxx", "cmf_bxx"}) EXPECT_EQ(boxes(s), std::vector<Rec>{}) << s;
        expect_info2_matches_streams();
    }
}

// Labels of a plain cell, scaled and truncated towards zero; annotations of
// other kinds are ignored; a plain cell writes no terminal records; a blank
// in an instance name becomes '_' in the text stream.
TEST_F(TrovaskTerm, PlainCellLabelsAndTerminalsGoToAnnoExp) {
    write({{cell("lab", {}, {}, {term_array("t", ps, 0, 1, 0, 1, 0, 0, 3, 1)}),
            cell("top", {}, {call("u v", "lab", 10, 20)}, {})},
           {}});
    proj.write_stream("layout", "lab", "annotations",
                      "1 0 0 1 1 2\n3 L ~ 1 2.6 -2.6 0 0 ~\n2 0 0 1 1 ~note~\n3 M txt 3 -0.4 0.9 0 0 x\n");
    run_clean({"-d2"});
    EXPECT_EQ(tid(), Lines{"-1 top $ 0 0"});
    EXPECT_EQ(boxes("ps_bxx"), (std::vector<Rec>{{20, 22, 40, 42, 0}, {20, 22, 46, 48, 0}}));
    EXPECT_EQ(text("anno_exp"), (Lines{"u_v lab 0", "t[0] 1 20 40", "/ 0", "t[1] 1 20 46", "/ 1",
                                       "3 L ~ 1 25 35 0 0 ~", "/ 1", "3 M txt 3 20 41 0 0 ~"}));
    EXPECT_EQ(text("tidpos"), Lines{});
    EXPECT_EQ(text("tidnam"), Lines{});
}

// "netterm": with -N the terminals of the sub-cells and the streams "nettid"
// and "n_in_bxx", no labels; with -O also the netterm terminals of every
// cell whose names do not begin with a letter; with both, a sub-cell's
// "netterm" read once gives its geometry and its tracked terminals.
TEST_F(TrovaskTerm, NettermTerminalsWithNAndO) {
    Cell pad = cell("pad", {}, {}, {term("pa", in, 0, 1, 0, 1)}, {{"L", "", cmf, 1, 1}});
    pad.netterms = {term("pn", in, 2, 3, 0, 1), term("_q", in, 4, 5, 0, 1)};
    Cell top = cell("top", {}, {call("p", "pad", 100, 0)}, {term("a", in, 0, 1, 0, 1)});
    top.netterms = {term("n1", in, 2, 3, 0, 1), term("_x", in, 4, 5, 0, 1)};
    write({{pad, top}, {}});
    status_file("pad 0000000000 3 2\n");
    struct Case {
        std::vector<std::string> args;
        std::string tid_stream, slot;
        Lines tid;
        std::vector<Rec> numbered, in;
        Lines anno;
    };
    const std::vector<Case> cases = {
        {{},
         "tid", "t_in_bxx",
         {"-1 top $ 0 0", "0 a 0 0", "-1 pad p 0 0", "1 pa 0 0"},
         {{0, 1, 0, 1, 0}, {100, 101, 0, 1, 1}},
         {{0, 1, 0, 1, 0}, {100, 101, 0, 1, 0}},
         {"p pad 0", "pa 2 100 0", "/ 1", "3 L ~ 3 101 1 0 0 ~"}},
        {{"-O"},
         "tid", "t_in_bxx",
         {"-1 top $ 0 0", "0 a 0 0", "1 _x 0 0", "-1 pad p 0 0", "2 pa 0 0"},
         {{0, 1, 0, 1, 0}, {4, 5, 0, 1, 1}, {100, 101, 0, 1, 2}},
         {{0, 1, 0, 1, 0}, {4, 5, 0, 1, 0}, {100, 101, 0, 1, 0}, {104, 105, 0, 1, 0}},
         {"p pad 0", "pa 2 100 0", "/ 1", "3 L ~ 3 101 1 0 0 ~"}},
        {{"-N"},
         "nettid", "n_in_bxx",
         {"-1 top $ 0 0", "0 a 0 0", "-1 pad p 0 0", "1 pn 0 0", "2 _q 0 0"},
         {{0, 1, 0, 1, 0}, {102, 103, 0, 1, 1}, {104, 105, 0, 1, 2}},
         {{0, 1, 0, 1, 0}, {100, 101, 0, 1, 0}},
         {"p pad 0", "pn 2 102 0", "/ 0", "_q 2 104 0"}},
        {{"-N", "-O"},
         "nettid", "n_in_bxx",
         {"-1 top $ 0 0", "0 a 0 0", "1 _x 0 0", "-1 pad p 0 0", "2 pn 0 0", "3 _q 0 0"},
         {{0, 1, 0, 1, 0}, {4, 5, 0, 1, 1}, {102, 103, 0, 1, 2}, {104, 105, 0, 1, 3}},
         {{0, 1, 0, 1, 0}, {4, 5, 0, 1, 0}, {100, 101, 0, 1, 0}, {104, 105, 0, 1, 0}},
         {"p pad 0", "pn 2 102 0", "/ 0", "_q 2 104 0"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.empty() ? "plain" : c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
        run_clean(c.args);
        EXPECT_EQ(tid(c.tid_stream), c.tid);
        EXPECT_EQ(boxes(c.slot), c.numbered);
        EXPECT_EQ(boxes("in_bxx"), c.in);
        EXPECT_EQ(text("anno_exp"), c.anno);
        expect_info2_matches_streams(c.tid_stream == "nettid");
    }
}

// Placements at the depth limit, or of an imported cell under -L, leave the
// cell's bounding box and its terminals in "spec" and their pairs in
// "anno_exp"; an imported cell's box is named after its remote cell.
TEST_F(TrovaskTerm, UnexpandedPlacementsWriteSpecEntries) {
    ts::Project lib(tmp / "lib");
    const Cell pad = cell("pad", {{od, 0, 4, 0, 4}}, {},
                          {term_array("a", in, 0, 1, 0, 1, 2, 1, 0, 0), term("g", od, 3, 4, 3, 4)});
    gen::write_design(lib.path(), {{pad}, {}});
    gen::add_import(proj.path(), "padA", "pad", lib.path());
    Cell top = cell("top", {}, {call("p", "padA", 50, 0), call("l", "own", 0, 50)}, {term("vdd", in, -10, -9, -10, -9)});
    top.calls[0].imported = true;
    Cell own = pad;
    own.name = "own";
    write({{own, top}, {{"padA", {0, 4, 0, 4}}}});
    const Lines own_pairs = {"l own 0", "a[0] 2 0 50", "/ 0", "a[1] 2 2 50", "/ 0", "g 0 3 53"};
    const Lines pad_pairs = {"p padA 0", "a[0] 2 50 0", "/ 0", "a[1] 2 52 0", "/ 0", "g 0 53 3"};
    struct Case {
        std::vector<std::string> args;
        Lines spec, tid, anno;
        std::size_t in_boxes;
    };
    auto concat = [](Lines a, const Lines &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const std::vector<Case> cases = {
        {{"-c0"}, {"bb -10 54 -10 54 top", "in -10 -9 -10 -9 vdd"}, {}, {}, 0},
        // Cells that are not descended into come later in the work list.
        {{"-c1"},
         {"bb 0 4 50 54 own", "in 0 1 50 51 a", "in 2 3 50 51 a", "od 3 4 53 54 g",
          "bb 50 54 0 4 padA(lib:pad)", "in 50 51 0 1 a", "in 52 53 0 1 a", "od 53 54 3 4 g"},
         {"-1 top $ 0 0", "0 vdd 0 0"},
         concat(own_pairs, pad_pairs),
         1},
        {{"-L"},
         {"bb 50 54 0 4 padA(lib:pad)", "in 50 51 0 1 a", "in 52 53 0 1 a", "od 53 54 3 4 g"},
         {"-1 top $ 0 0", "0 vdd 0 0"},
         concat(own_pairs, pad_pairs),
         3},
        {{}, {}, {"-1 top $ 0 0", "0 vdd 0 0"}, concat(pad_pairs, own_pairs), 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.empty() ? "plain" : c.args[0]);
        run_clean(c.args);
        EXPECT_EQ(specs("spec"), c.spec);
        EXPECT_EQ(tid(), c.tid);
        EXPECT_EQ(text("anno_exp"), c.anno);
        EXPECT_EQ(boxes("in_bxx").size(), c.in_boxes);
    }
}

TEST_F(TrovaskTerm, BadMasksAndMissingStreamsEndTheRun) {
    struct Case {
        const char *what;
        std::vector<std::string> args;
        std::function<void(Cell &)> change;
        Lines lines;
    };
    const auto exit_lines = [](Lines first) {
        first.push_back("cleaning up top (running scrovel)");
        first.push_back("trovask: -- program aborted --");
        return first;
    };
    const std::vector<Case> cases = {
        {"label mask beyond the table", {}, [](Cell &c) { c.labels = {{"L", "", 4, 0, 0}}; },
         exit_lines({"trovask: error: illegal mask number 4 in annotations stream"})},
        {"negative label mask", {}, [](Cell &c) { c.labels = {{"L", "", -1, 0, 0}}; },
         exit_lines({"trovask: error: illegal mask number -1 in annotations stream"})},
        {"terminal mask beyond the table", {}, [](Cell &c) { c.terms = {term("t", 4, 0, 1, 0, 1)}; },
         exit_lines({"trovask: error: unknown mask name: 4"})},
        {"label coordinate beyond 32 bits", {"-d10"}, [](Cell &c) { c.labels = {{"L", "", 0, 3e8, 0}}; },
         exit_lines({"trovask: error: coordinate out of range in cell \"sub\""})},
        {"missing netterm with -N", {"-N"}, nullptr,
         exit_lines({"trovask: dmOpenStream: netterm: cannot open file", "trovask: error in vxl interface function"})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fresh_project();
        Cell sub = cell("sub", {{od, 0, 1, 0, 1}}, {}, {});
        if (c.change) c.change(sub);
        write({{sub, cell("top", {}, {call("s", "sub")}, {})}, {}});
        std::vector<std::string> args = c.args;
        args.push_back("top");
        const ts::ChildResult r = run(args);
        EXPECT_EQ(r.exit_code(), 1);
        EXPECT_EQ(err_lines(r), c.lines);
        EXPECT_EQ(exp_dat(), "(absent)");
    }
    // A missing "term" stream is a library failure wherever it is read.
    fresh_project();
    write({{cell("top", {}, {}, {})}, {}});
    ts::remove_tree(proj.stream_path("layout", "top", "term"));
    EXPECT_EQ(err_lines(run({"top"})), exit_lines({"trovask: dmOpenStream: term: cannot open file",
                                                   "trovask: error in vxl interface function"}));
}

// Instance path names are at most 1023 characters: four names of 250 fit,
// five do not.
TEST_F(TrovaskTerm, TooLongInstancePathEndsTheRun) {
    ts::Dmrc rc;
    rc.release = "302";  // names of up to 255 characters
    for (int levels : {4, 5}) {
        SCOPED_TRACE(levels);
        fresh_project(rc);
        std::vector<Cell> cells = {cell("c0", {}, {}, {term("t", ps, 0, 1, 0, 1)})};
        for (int i = 1; i <= levels; ++i)
            cells.push_back(cell("c" + std::to_string(i), {}, {call(std::string(250, 'a' + i), "c" + std::to_string(i - 1))}, {}));
        cells.push_back(cell("top", {}, {call("x", "c" + std::to_string(levels))}, {}));
        write({cells, {}});
        const ts::ChildResult r = run({"top"});
        if (levels == 4) {
            EXPECT_EQ(r.exit_code(), 0) << r.err;
            const Lines anno = text("anno_exp");
            ASSERT_FALSE(anno.empty());
            // "x", then four times '/' and a name, then the called cell and 0.
            EXPECT_EQ(anno[0], "x/" + std::string(250, 'e') + "/" + std::string(250, 'd') + "/" +
                                   std::string(250, 'c') + "/" + std::string(250, 'b') + " c0 0");
        } else {
            EXPECT_EQ(err_lines(r), (Lines{"trovask: error: too long hier. name", "cleaning up top (running scrovel)",
                                           "trovask: -- program aborted --"}));
        }
    }
}

}  // namespace
