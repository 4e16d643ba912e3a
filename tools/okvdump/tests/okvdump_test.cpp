// okvdump on streams written through the library: every layout, circuit
// and floorplan format printed byte for byte as its golden text, the
// metadata of a project, the failures of bad input (the library's message
// after the stream's path, status 1) and of standard output.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dumpfixture.h"

namespace {

// Compares a dump with its golden text; OKVDUMP_UPDATE_GOLDEN=1 writes the
// text instead, for a change of the output form (review the diff).
void expect_golden(const std::string &name, const std::string &text) {
    const std::string path = std::string(OKVDUMP_GOLDEN_DIR) + "/" + name;
    if (const char *u = std::getenv("OKVDUMP_UPDATE_GOLDEN"); u && std::strcmp(u, "1") == 0) {
        ts::write_file(path, text);
        return;
    }
    ASSERT_TRUE(ts::exists(path)) << path;
    EXPECT_EQ(text, ts::read_file(path)) << "golden text " << path;
}

template <typename T>
void set(T &record, const T &value) {
    record = value;
}

struct geo_nor_head nor_head(int mask, int type, int points) {
    struct geo_nor_head h = {};
    h.mask_no = mask, h.elem_type = type, h.no_xy = points;
    return h;
}

// A layout cell holding a stream of every layout format, with names that
// need quoting, derived bounding boxes, both variants of a tid record, the
// circle header of a polygon and every kind of annotation.
void write_layout_cell(const std::string &dir) {
    ts::CellWriter w(dir, "layout", "all");
    w.open("info").put(ts::info(-10, 100, -20, 50));
    set(geo_info3, {0, 40, -20, 30, 2});
    w.open("info3").put(GEO_INFO3);
    w.open("info2");
    for (int n : {12, 3}) {
        set(geo_info2, {n, 0});
        w.put(GEO_INFO2);
    }
    struct geo_box box = ts::box(1, 0, 10, 0, 5);
    box.dx = 20, box.nx = 2;
    w.open("box").put(box);
    box = ts::box(2, -5, 5, -20, 40);
    box.dy = -10, box.ny = 1;
    w.put(box);
    w.open("3Dbox").put(ts::box(0, 1, 2, 3, 4));
    struct geo_mc mc = ts::mc("i \"0\"", "leaf", {0, -1, 20, 1, 0, 0}, {10, 20, 0, 40});
    mc.dx = 15, mc.nx = 3;
    w.open("mc").put(mc);
    w.open("term").put(ts::term("t1\\x", 2, 0, 4, 0, 4));
    w.open("netterm").put(ts::term("n1", 0, -1, 1, -1, 1));

    w.open("nor");
    w.put(nor_head(1, 1, 3));
    for (auto [x, y] : {std::pair{0.0, 30.0}, {10.0, 40.0}, {20.0, 30.0}}) {
        set(geo_nor_point, {x, y});
        w.put(GEO_NOR_POINT);
    }
    struct geo_nor_head circle = nor_head(3, 3, 2);
    for (int i = 0; i < 8; ++i) circle.ival[i] = i + 1;
    circle.nx = 1, circle.dx = 2.5;
    w.put(circle);
    for (auto [x, y] : {std::pair{0.5, -0.125}, {12.375, 1e-10}}) {
        set(geo_nor_point, {x, y});
        w.put(GEO_NOR_POINT);
    }

    w.open("annotations");
    geo_annotations.kind = 0;
    geo_annotations.o.k0 = {7, -8};
    w.put(GEO_ANNOTATIONS);
    geo_annotations.kind = 1;
    geo_annotations.o.k1 = {1.5, 2, 3, 4, 9};
    w.put(GEO_ANNOTATIONS);
    geo_annotations.kind = 2;
    geo_annotations.o.k2 = {0, 1, "hello world", 2, 3};
    w.put(GEO_ANNOTATIONS);
    // A record of a kind without fields; the label after it shares its line.
    geo_annotations.kind = 5;
    w.put(GEO_ANNOTATIONS);
    geo_annotations.kind = 3;
    geo_annotations.o.k3 = {0.25, -3, 0, 0, 2, "lbl", "", "x"};
    w.put(GEO_ANNOTATIONS);

    w.open("od_bxx");
    const struct geo_bxx bxx[] = {{0, 10, 0, 5, 0}, {-2, 2, 3, 4, 7}};
    for (const struct geo_bxx &b : bxx) {
        set(geo_bxx, b);
        w.put(GEO_BXX);
    }
    w.open("t_in_bxx");
    set(geo_bxx, {1, 2, 3, 4, 1});
    w.put(GEO_BXX);
    w.open("od_nxx");
    set(geo_nxx_head, {2, 3, 0, 0, 0, 0, 0, 0});
    w.put(GEO_NXX_HEAD);
    for (auto [x, y] : {std::pair{0.0, 0.0}, {4.0, 0.0}, {0.0, -3.5}}) {
        set(geo_nxx_point, {x, y});
        w.put(GEO_NXX_POINT);
    }
    set(geo_nxx_head, {3, 2, 10, 20, 5, 1, 30, 60});
    w.put(GEO_NXX_HEAD);
    for (auto [x, y] : {std::pair{15.0, 20.0}, {10.0, 25.0}}) {
        set(geo_nxx_point, {x, y});
        w.put(GEO_NXX_POINT);
    }

    w.open("tid");
    set(geo_tid, {-1, "all", "$", "", 0, 0, 0, 0});
    w.put(GEO_TID);
    set(geo_tid, {0, "", "", "t1", 0, 0, 1, 2});
    w.put(GEO_TID);
    w.open("spec");
    set(geo_spec, {"bb", 0, 100, 0, 50, "all"});
    w.put(GEO_SPEC);
    w.open("pseudo_hier");  // empty: zero records, not absent
    w.open("tidpos").print("0 0 10 10 1 0\n");
    w.open("tidnam").print("t1\n.\n");
    w.open("is_macro").print("1 metal1+metal2");  // no line end

    // Formats that no stream of the suite holds.
    set(geo_fmt3, {"nm", -3});
    w.open("f3").put(GEO_FMT3);
    set(geo_fmt8, {{1, 2, 3, 4, 5}});
    w.open("f8").put(GEO_FMT8);
    set(geo_fmt9, {1, 2, 3, 'A', '\xff', 0, -5});
    w.open("f9").put(GEO_FMT9);
    set(geo_fmt10, {{0, 9}});
    w.open("f10").put(GEO_FMT10);
    set(geo_fmt20, {{1, 2, 3, 4, 5, 6, 7}});
    w.open("f20").put(GEO_FMT20);
    set(geo_box_wh, {10, 30, -5, 5});
    w.open("wh").put(GEO_BOX_WH);
    w.finish();
}

TEST_F(DumpTest, EveryLayoutFormatPrintsAsItsGoldenText) {
    write_layout_cell(proj.path());

    // All streams of the cell in name order, the windows of "info" with it.
    const ts::ChildResult all = okvdump({"all"});
    EXPECT_EQ(all.exit_code(), 0) << all.err;
    EXPECT_EQ(all.err, "");
    expect_golden("layout_all.txt", all.out);

    // The streams whose format has no stream name, named with it.
    const ts::ChildResult named = okvdump({"all", "layout", "f3=GEO_FMT3", "f8=8", "f9=GEO_FMT9", "f10=10",
                                           "f20=GEO_FMT20", "wh=21", "is_macro=text", "info3", "info2"});
    EXPECT_EQ(named.exit_code(), 0) << named.err;
    EXPECT_EQ(named.err, "");
    expect_golden("layout_named.txt", named.out);
}

// The records with a mask number name the mask after it, the "info2"
// records the mask of their slot, where the project's process data is at
// hand: with OKVPATH set, or without it for a project that names its
// process directory. Without it they show numbers only. A circle of "nor"
// is shown decoded as trovask writes the header of its polygon.
TEST_F(DumpTest, MaskNamesFollowTheirNumbersWhereTheProcessIsAtHand) {
    gen::Cell top{"top", {{3, 0, 200, 0, 10}}, {}, {}, "", false,
                  // An arc from 0 to 270 degrees, and a full circle: an arc
                  // of 360 degrees (a stop of 0 is 360).
                  {{1, 3, {{120, 100}, {30, 10}, {45, 0}, {0, 270}}}, {1, 3, {{40, 60}, {20, 0}, {45, 0}, {0, 0}}}},
                  {{"a", 2, 0, 4, 0, 4}}};
    top.labels = {{"lbl", "", 0, 5, 5}};
    gen::Design design;
    design.cells = {top};
    gen::write_design(proj.path(), design);
    const ts::ChildResult t = trovask({"top"});
    ASSERT_EQ(t.exit_code(), 0) << t.err;

    const std::vector<std::string> streams = {"top", "box", "term", "nor", "annotations", "info2"};
    const ts::ChildResult named = okvdump(streams);
    EXPECT_EQ(named.exit_code(), 0) << named.err;
    EXPECT_EQ(named.err, "");
    expect_golden("masks_named.txt", named.out);
    const ts::ChildResult numbers = okvdump(streams, true);
    EXPECT_EQ(numbers.exit_code(), 0) << numbers.err;
    EXPECT_EQ(numbers.err, "");
    expect_golden("masks_numbers.txt", numbers.out);

    // Each circle's line is the header of its polygon from its centre on.
    std::vector<std::string> circles, headers;
    for (const std::string &l : ts::split_lines(named.out))
        if (l.rfind("  # circle ", 0) == 0) circles.push_back(l.substr(l.find(" cx=")));
    for (const std::string &l : ts::split_lines(okvdump({"top", "ps_nxx"}).out))
        if (l.rfind("geo_nxx_head ", 0) == 0) headers.push_back(l.substr(l.find(" cx=")));
    EXPECT_EQ(circles.size(), 2u);
    EXPECT_EQ(circles, headers);

    gen::Dmrc rc;
    rc.process = inst.process_dir("testproc");
    proj.write_dmrc(rc.text());
    const ts::ChildResult by_directory = okvdump(streams, true);
    EXPECT_EQ(by_directory.exit_code(), 0) << by_directory.err;
    EXPECT_EQ(by_directory.out, named.out);
}

// -p and --svg as the last argument, and --svg with an empty file name:
// what they need, and where the usage is, with the status of the other
// usage errors.
TEST_F(DumpTest, KnownOptionWithoutItsArgumentIsNamed) {
    const std::string more = "Try 'okvdump -h' for more information.\n";
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"--svg"}, "okvdump: --svg needs a file name\n" + more},
        {{"--svg", "", "top"}, "okvdump: --svg needs a file name\n" + more},
        {{"top", "-p"}, "okvdump: -p needs a project\n" + more},
        {{"--count", "top", "-p"}, "okvdump: -p needs a project\n" + more},
    };
    for (const bool without_installation : {false, true})
        for (const auto &c : cases) {
            SCOPED_TRACE(::testing::PrintToString(c.args) + (without_installation ? " without OKVPATH" : ""));
            const ts::ChildResult r = okvdump(c.args, without_installation);
            EXPECT_EQ(r.exit_code(), 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, c.err);
        }
}

// A circuit cell with a stream of every circuit format: pair lists, a net
// tree two levels deep, a record tree, raw bytes over two lines.
void write_circuit_cell(const std::string &dir) {
    ts::CellWriter w(dir, "circuit", "c");
    int dim_a[] = {1, 2}, dim_b[] = {3, 4};
    char attribute[] = "w=2 l=1";
    char empty[] = "";
    set(cir_mc, {"inv", "x1", 3, attribute, 2, dim_a, dim_b});
    w.open("mc").put(CIR_MC);
    set(cir_mc, {"nand", "", 0, empty, 0, nullptr, nullptr});
    w.put(CIR_MC);

    int a[] = {5}, b[] = {6};
    set(cir_fmt101, {"p", attribute, 1, a, b});
    w.open("f101").put(CIR_FMT101);

    // name, attribute, three pair lists (the second after name2), subnets
    struct cir_net leaf = {"n00", empty, 0, nullptr, nullptr, "", 0, nullptr, nullptr, 0, nullptr, nullptr, 0,
                           nullptr};
    struct cir_net subs[2] = {
        {"n0", empty, 1, a, b, "", 0, nullptr, nullptr, 0, nullptr, nullptr, 1, &leaf},
        {"n1", empty, 0, nullptr, nullptr, "m", 0, nullptr, nullptr, 1, b, a, 0, nullptr}};
    set(cir_net, {"top", attribute, 0, nullptr, nullptr, "", 2, dim_a, dim_b, 0, nullptr, nullptr, 2, subs});
    w.open("net").put(CIR_NET);
    w.open("nethead").put(CIR_NET_HEAD);  // the head alone, nsub kept

    char bytes[40];
    for (int i = 0; i < 40; ++i) bytes[i] = static_cast<char>(i * 7);
    set(cir_raw103, {bytes, 40});
    w.open("raw").put(CIR_RAW103);
    set(cir_fmt104, {1, -2, 3, -4});
    w.open("f104").put(CIR_FMT104);

    struct cir_fmt107 child = {2, "ch", empty, "", 0, nullptr, nullptr, 1, a, b, 0, nullptr};
    set(cir_fmt107, {1, "root", attribute, "r2", 0, nullptr, nullptr, 0, nullptr, nullptr, 1, &child});
    w.open("f107").put(CIR_FMT107);
    w.finish();
}

// A floorplan cell: a model call, the word record, a repeated box with its
// derived bounding box, and a record with two levels of items.
void write_floorplan_cell(const std::string &dir) {
    ts::CellWriter w(dir, "floorplan", "f");
    set(flp_mc, {"i1", "blk", 1, {1, 0, 5, 0, 1, 6}, 5, 15, 6, 16, 0, 0, 0, 0});
    w.open("mc").put(FLP_MC);
    set(flp_fmt201, {9, 8, -7, 6});
    w.open("f201").put(FLP_FMT201);
    char attribute[] = "core";
    set(flp_fmt202, {"b", attribute, 4, 0, 10, 0, 10, 0, 0, 0, 0, -12, 1, 0, 0});
    w.open("f202").put(FLP_FMT202);
    flp_subitem subs[2] = {{"s1", 1, "t1", 2, 3}, {"s2", -1, "", 0, 4}};
    flp_item items[2] = {{"it1", attribute, 2, subs}, {"it2", attribute, 0, nullptr}};
    set(flp_fmt203, {"fp", {1, 2, 3, 4, 5, 6}, 2, items});
    w.open("f203").put(FLP_FMT203);
    w.finish();
}

TEST_F(DumpTest, CircuitAndFloorplanFormatsPrintAsTheirGoldenTexts) {
    write_circuit_cell(proj.path());
    write_floorplan_cell(proj.path());
    const ts::ChildResult c = okvdump({"c", "circuit", "mc", "net=CIR_NET", "nethead=CIR_NET_HEAD", "f101=101",
                                       "raw=CIR_RAW103", "raw=105", "f104=104", "f107=CIR_FMT107"});
    EXPECT_EQ(c.exit_code(), 0) << c.err;
    EXPECT_EQ(c.err, "");
    expect_golden("circuit.txt", c.out);
    const ts::ChildResult f = okvdump({"f", "floorplan", "mc", "f201=201", "f202=FLP_FMT202", "f203=203"});
    EXPECT_EQ(f.exit_code(), 0) << f.err;
    EXPECT_EQ(f.err, "");
    expect_golden("floorplan.txt", f.out);
}

TEST_F(DumpTest, BadInputReportsTheStreamPathAndFails) {
    {
        ts::CellWriter w(proj.path(), "layout", "c");
        w.open("box").put(ts::box(1, 0, 100, -20, 40));
        // A header of three points followed by one.
        w.open("nor");
        w.put(nor_head(1, 1, 3));
        set(geo_nor_point, {1, 2});
        w.put(GEO_NOR_POINT);
        w.open("notes").print("no format tells this name\n");
        w.finish();
        ts::CellWriter cir(proj.path(), "circuit", "c");
        int a[] = {1, 1, 1}, b[] = {2, 2, 2};
        char attribute[] = "";
        set(cir_mc, {"inv", "x", 0, attribute, 3, a, b});
        cir.open("mc").put(CIR_MC);
        cir.finish();
    }
    // A second box record cut after two bytes; a model call whose last two
    // pair records (two bytes each) are missing.
    proj.write_stream("layout", "c", "box", proj.read_stream("layout", "c", "box") + "\x1e\x0e");
    const std::string mc = proj.read_stream("circuit", "c", "mc");
    proj.write_stream("circuit", "c", "mc", mc.substr(0, mc.size() - 4));

    const std::string cell = project_path() + "/layout/c/";
    struct Case {
        std::vector<std::string> args;
        std::string out, err;
    };
    const std::vector<Case> cases = {
        {{"c", "box"},
         "# layout cell c\n# box: GEO_BOX\ngeo_box mask_no=1 (ps) xl=0 xr=100 yb=-20 yt=40 bxl=0 bxr=100 byb=-20 byt=40 "
         "dx=0 nx=0 dy=0 ny=0\n# box: 1 record\n",
         "okvdump: " + cell + "box: premature End Of File: dmGetDesignData read error\n"},
        {{"c", "nor"},
         "# layout cell c\n# nor: GEO_NOR_HEAD\ngeo_nor_head mask_no=1 (ps) elem_type=1 no_xy=3 ival={0,0,0,0,0,0,0,0} "
         "nx=0 ny=0 dx=0 dy=0\n  geo_nor_point x=1 y=2\n# nor: 2 records\n",
         "okvdump: " + cell + "nor: a header of 3 points is followed by 1\n"},
        {{"c", "circuit", "mc"},
         "# circuit cell c\n# mc: CIR_MC\n# mc: 0 records\n",
         "okvdump: " + project_path() + "/circuit/c/mc: the stream ends inside a record of CIR_MC\n"},
        // A word that names no view is a stream; one the cell lacks is
        // named with its cell and view, with or without a format.
        {{"c", "layuot", "spec", "spec=GEO_SPEC", "info3"},
         "# layout cell c\n",
         "okvdump: no stream 'layuot' in cell 'c' (view layout)\n"
         "okvdump: no stream 'spec' in cell 'c' (view layout)\n"
         "okvdump: no stream 'spec' in cell 'c' (view layout)\n"
         "okvdump: no stream 'info3' in cell 'c' (view layout)\n"},
        {{"c", "circuit", "devmod"},
         "# circuit cell c\n",
         "okvdump: no stream 'devmod' in cell 'c' (view circuit)\n"},
        {{"c", "box=GEO_NONE", "notes", "gone=GEO_NONE"},
         "# layout cell c\n",
         "okvdump: unknown format 'GEO_NONE'\n"
         "okvdump: stream 'notes' has no known format: name one as notes=FORMAT\n"
         "okvdump: unknown format 'GEO_NONE'\n"},
        // A cell the view lacks is named with the view.
        {{"nocell"}, "", "okvdump: no cell 'nocell' in view layout\n"},
        {{"c", "floorplan"}, "", "okvdump: no cell 'c' in view floorplan\n"},
        {{"--count", "c", "floorplan"}, "", "okvdump: no cell 'c' in view floorplan\n"},
        {{"--svg", "c.svg", "nocell"}, "", "okvdump: no cell 'nocell' in view layout\n"},
        {{"-p", "nowhere", "c"}, "", "okvdump: dmOpenProject: error in system call: No such file or directory\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const ts::ChildResult r = okvdump(c.args);
        EXPECT_EQ(r.exit_code(), 1);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

// The polygons of a stream as the stream holds them: a header announcing
// more points than follow is shown with the points read and then reported,
// status 1; a circle of "nor" is decoded from as many of its first four
// points as there are, and a longer one shows every point after its note.
// The count of each stream is the one the dump closes with.
TEST_F(DumpTest, PolygonsShowEveryPointReadAndReportMissingOnes) {
    struct Polygon {
        int type, announced;
        std::vector<std::pair<double, double>> points;
    };
    struct Case {
        std::string stream;  // "nor" or "od_nxx"
        std::vector<Polygon> polygons;
        std::string out, err, count;
    };
    const std::string nor = "# nor: GEO_NOR_HEAD\ngeo_nor_head mask_no=1 (ps) elem_type=";
    const std::string tail = " ival={0,0,0,0,0,0,0,0} nx=0 ny=0 dx=0 dy=0\n";
    const std::string circle = "  # circle cx=1 cy=2 r_out=9 r_in=3 a_start=";
    const std::string first3 = "  geo_nor_point x=1 y=2\n  geo_nor_point x=9 y=3\n  geo_nor_point x=0 y=0\n";
    const std::string nxx = "# od_nxx: GEO_NXX_HEAD\ngeo_nxx_head elem_type=";
    const std::vector<Case> cases = {
        // A circle of five points, then a polygon.
        {"nor",
         {{3, 5, {{1, 2}, {9, 3}, {0, 0}, {90, 180}, {7, 7}}}, {1, 2, {{0, 0}, {1, 1}}}},
         nor + "3 no_xy=5" + tail + circle + "90 a_stop=180\n" + first3 +
             "  geo_nor_point x=90 y=180\n  geo_nor_point x=7 y=7\n" + "geo_nor_head mask_no=1 (ps) elem_type=1 no_xy=2" +
             tail + "  geo_nor_point x=0 y=0\n  geo_nor_point x=1 y=1\n# nor: 9 records\n",
         "", "nor        9 records\n"},
        // Circles cut before their angles, before their radii, after them.
        {"nor", {{3, 4, {{1, 2}, {9, 3}, {0, 0}}}},
         nor + "3 no_xy=4" + tail + circle + "0 a_stop=0\n" + first3 + "# nor: 4 records\n",
         "a header of 4 points is followed by 3\n", "nor        4 records\n"},
        {"nor", {{3, 4, {{1, 2}}}},
         nor + "3 no_xy=4" + tail + "  geo_nor_point x=1 y=2\n# nor: 2 records\n",
         "a header of 4 points is followed by 1\n", "nor        2 records\n"},
        {"nor", {{3, 6, {{1, 2}, {9, 3}, {0, 0}, {90, 180}}}},
         nor + "3 no_xy=6" + tail + circle + "90 a_stop=180\n" + first3 + "  geo_nor_point x=90 y=180\n# nor: 5 records\n",
         "a header of 6 points is followed by 4\n", "nor        5 records\n"},
        {"nor", {{1, 3, {}}}, nor + "1 no_xy=3" + tail + "# nor: 1 record\n", "a header of 3 points is followed by 0\n",
         "nor        1 record\n"},
        // A whole polygon and one cut; a cut circle.
        {"od_nxx", {{2, 2, {{0, 0}, {1, 1}}}, {2, 3, {{5, 5}, {6, 6}}}},
         nxx + "2 no_xy=2\n  geo_nxx_point x=0 y=0\n  geo_nxx_point x=1 y=1\ngeo_nxx_head elem_type=2 no_xy=3\n"
               "  geo_nxx_point x=5 y=5\n  geo_nxx_point x=6 y=6\n# od_nxx: 6 records\n",
         "a header of 3 points is followed by 2\n", "od_nxx        1 polygon\n"},
        {"od_nxx", {{3, 2, {{4, 4}}}},
         nxx + "3 no_xy=2 cx=10 cy=20 r_out=5 r_in=1 a_start=30 a_stop=60\n  geo_nxx_point x=4 y=4\n# od_nxx: 2 records\n",
         "a header of 2 points is followed by 1\n", "od_nxx        0 polygons  (empty: no polygon on this mask)\n"},
    };
    // The last run finished: a count says what an empty stream means.
    ts::write_file(proj / "exp_dat", "p5\n");
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        const std::string cell = "p" + std::to_string(i);
        ts::CellWriter w(proj.path(), "layout", cell);
        w.open(c.stream);
        for (const Polygon &p : c.polygons) {
            if (c.stream == "nor") {
                w.put(nor_head(1, p.type, p.announced));
            } else {
                set(geo_nxx_head, {p.type, p.announced, 10, 20, 5, 1, 30, 60});
                w.put(GEO_NXX_HEAD);
            }
            for (auto [x, y] : p.points) {
                if (c.stream == "nor") {
                    set(geo_nor_point, {x, y});
                    w.put(GEO_NOR_POINT);
                } else {
                    set(geo_nxx_point, {x, y});
                    w.put(GEO_NXX_POINT);
                }
            }
        }
        w.finish();
        SCOPED_TRACE(cell + " " + c.stream);
        const std::string path = "okvdump: " + project_path() + "/layout/" + cell + "/" + c.stream + ": ";
        const ts::ChildResult d = okvdump({cell, c.stream});
        EXPECT_EQ(d.exit_code(), c.err.empty() ? 0 : 1);
        EXPECT_EQ(d.out, "# layout cell " + cell + "\n" + c.out);
        EXPECT_EQ(d.err, c.err.empty() ? "" : path + c.err);
        const ts::ChildResult n = okvdump({"--count", cell});
        EXPECT_EQ(n.exit_code(), c.err.empty() ? 0 : 1);
        EXPECT_EQ(n.out, "# layout cell " + cell + "\n" + c.count);
        EXPECT_EQ(n.err, d.err);
    }
}

// A polygon longer than a buffer of output is printed as it is read: every
// point in order, and the report of the missing one after the points read,
// where both outputs go to one file.
TEST_F(DumpTest, LongPolygonIsPrintedAsItIsRead) {
    const int points = 2000;
    std::string lines = "# layout cell c\n# nor: GEO_NOR_HEAD\ngeo_nor_head mask_no=1 (ps) elem_type=1 no_xy=" +
                        std::to_string(points + 1) + " ival={0,0,0,0,0,0,0,0} nx=0 ny=0 dx=0 dy=0\n";
    {
        ts::CellWriter w(proj.path(), "layout", "c");
        w.open("nor").put(nor_head(1, 1, points + 1));
        for (int i = 0; i < points; ++i) {
            set(geo_nor_point, {i * 0.5, static_cast<double>(-i)});
            w.put(GEO_NOR_POINT);
            lines += "  geo_nor_point x=" + std::to_string(i / 2) + (i % 2 ? ".5" : "") + " y=" + std::to_string(-i) +
                     "\n";
        }
        w.finish();
    }
    const std::string end = "# nor: " + std::to_string(points + 1) + " records\n";
    const std::string cut = "okvdump: " + project_path() + "/layout/c/nor: a header of " + std::to_string(points + 1) +
                            " points is followed by " + std::to_string(points) + "\n";
    const ts::ChildResult apart = okvdump({"c", "nor"});
    EXPECT_EQ(apart.exit_code(), 1);
    EXPECT_EQ(apart.out, lines + end);
    EXPECT_EQ(apart.err, cut);

    ts::ProgramRun r = okvdump_run({"c", "nor"});
    r.argv.insert(r.argv.begin(), {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1"});
    const ts::ChildResult together = ts::run_program(r);
    EXPECT_EQ(together.exit_code(), 1);
    EXPECT_EQ(together.out, lines + cut + end);
    EXPECT_EQ(together.err, "");
}

TEST_F(DumpTest, MetadataShowsListsAndMarksAbsentFiles) {
    ts::CellWriter(proj.path(), "layout", "a").open("box").finish();
    ts::CellWriter(proj.path(), "circuit", "a").finish();
    ts::write_file(proj / "projlist", "/libs/one\n#comment\n/libs/two\n");
    ts::write_file(proj / "layout/quenlitlist", "x y /libs/one\n");
    ts::write_file(proj / ".dmxdata", "a 0000000042 2 3 1 2\n");
    const ts::ChildResult r = okvdump({"--meta", "layout", "circuit"});
    EXPECT_EQ(r.exit_code(), 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::string masks;
    int n = 0;
    for (const ts::Mask &m : ts::default_masks()) {
        masks += "mask number=" + std::to_string(n++) + " mask_name=\"" + m.name + "\" mask_text=\"" + m.name +
                 " mask\" mask_kind=" + std::to_string(m.kind) +
                 " mask_v2=0 mask_v3=0 mask_p1={0,0} mask_p2={0,0} mask_p3={0,0}\n";
    }
    EXPECT_EQ(r.out, "# project proj\n"
                     "# process: DM_META_PROCESS\n"
                     "DmProcessData nomasks=4 name=\"testproc\" text1=\"test process\" text2=\"masks\"\n" +
                         masks +
                         "# process: 5 records\n"
                         "# projlist: DM_META_PROJLIST\n"
                         "project path=\"/libs/one\"\n"
                         "project path=\"/libs/two\"\n"
                         "# projlist: 2 records\n"
                         "# .dmxdata: dmGetXData\n"
                         "DmCellStatus name=\"a\" timestamp=42 celltype=2 interfacetype=3 masks=\"1 2\"\n"
                         "# .dmxdata: 1 record\n"
                         "# layout celllist: DM_META_CELLLIST\n"
                         "cell name=\"a\"\n"
                         "# layout celllist: 1 record\n"
                         "# layout quenlitlist: DM_META_IMPORTED\n"
                         "DmImportedCell local_name=\"x\" remote_name=\"y\" remote_path=\"/libs/one\"\n"
                         "# layout quenlitlist: 1 record\n"
                         "# circuit celllist: DM_META_CELLLIST\n"
                         "cell name=\"a\"\n"
                         "# circuit celllist: 1 record\n"
                         "# circuit quenlitlist: DM_META_IMPORTED\n"
                         "# circuit quenlitlist: absent\n");
}

TEST_F(DumpTest, UnsetOkvpathIsToldByTheFormsThatNeedIt) {
    {
        ts::CellWriter w(proj.path(), "layout", "c");
        w.open("info").put(ts::info(0, 10, 0, 10));
        set(geo_bxx, {0, 10, 0, 10, 0});
        w.open("od_bxx").put(GEO_BXX);
        w.finish();
    }
    ts::write_file(proj / "exp_dat", "c\n");  // as after a finished run
    const std::string unset =
        "okvdump: OKVPATH is not set: the installation it names holds the process data of project 'proj' "
        "(process id 1)\n";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    // The process data is found through the installation's process list.
    for (const Case &c : std::vector<Case>{{{"--svg", "c.svg", "c"}, 1, unset},
                                           {{"--meta", "layout"}, 1, unset},
                                           // The streams need no installation.
                                           {{"c", "od_bxx"}, 0, ""},
                                           {{"--count", "c"}, 0, ""}}) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const ts::ChildResult r = okvdump(c.args, true);
        EXPECT_EQ(r.exit_code(), c.status);
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_FALSE(ts::exists(proj / "c.svg"));
    // A project that names its process directory needs no installation.
    gen::Dmrc rc;
    rc.process = inst.process_dir("testproc");
    proj.write_dmrc(rc.text());
    for (const std::vector<std::string> &args :
         std::vector<std::vector<std::string>>{{"--svg", "c.svg", "c"}, {"--meta", "layout"}}) {
        const ts::ChildResult r = okvdump(args, true);
        EXPECT_EQ(r.exit_code(), 0) << args[0];
        EXPECT_EQ(r.err, "") << args[0];
    }
    EXPECT_TRUE(ts::exists(proj / "c.svg"));
}

TEST_F(DumpTest, FailedWriteToStandardOutputEndsTheRunWithStatus1) {
    {
        ts::CellWriter w(proj.path(), "layout", "c");
        w.open("info").put(ts::info(0, 10, 0, 10));
        w.open("box").put(ts::box(1, 0, 10, 0, 10));
        set(geo_bxx, {0, 10, 0, 10, 0});
        w.open("od_bxx").put(GEO_BXX);
        w.finish();
        // A dump longer than a buffer of output, and a stream after it that
        // would be reported as cut if the dump went on into it.
        ts::CellWriter big(proj.path(), "layout", "big");
        big.open("box");
        for (int i = 0; i < 2000; ++i) big.put(ts::box(1, i, i + 1, 0, 10));
        big.finish();
    }
    proj.write_stream("layout", "big", "term", "\x1e");
    ASSERT_NE(okvdump({"big"}).err.find("term: premature End Of File"), std::string::npos);

    const struct {
        std::string file;  // empty: standard output closed
        std::string error;
    } outputs[] = {{"/dev/full", "No space left on device"}, {"", "Bad file descriptor"}};
    const std::vector<std::vector<std::string>> forms = {{"c"}, {"--count", "c"}, {"--meta"}, {"big"}, {"-h"}};
    for (const auto &o : outputs) {
        for (const std::vector<std::string> &args : forms) {
            SCOPED_TRACE(::testing::PrintToString(args) + " " + (o.file.empty() ? "closed" : o.file));
            ts::ProgramRun r = okvdump_run(args);
            if (o.file.empty())
                r.closed = {1};
            else
                r.stdout_file = o.file;
            const ts::ChildResult c = ts::run_program(r);
            EXPECT_EQ(c.exit_code(), 1);
            EXPECT_EQ(c.err, "okvdump: standard output: " + o.error + "\n");
        }
    }
    // The picture writes nothing to standard output.
    ts::write_file(proj / "exp_dat", "c\n");
    ts::ProgramRun r = okvdump_run({"--svg", "c.svg", "c"});
    r.closed = {1};
    const ts::ChildResult c = ts::run_program(r);
    EXPECT_EQ(c.exit_code(), 0);
    EXPECT_EQ(c.err, "");
}

}  // namespace
