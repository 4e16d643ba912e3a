// End-to-end tests of image arrays: the image cell's boxes and point lists
// written straight over the array of its "IMAGE" call, cut to the window by
// whole columns and rows, wide boxes merged over the columns, abutting rows
// written once at their border, the image cell's masks, the runs that place
// the array element by element instead, and the checks that end the run.
// Expected streams are worked out by hand.
#include "trovask_support.h"

namespace {

using gen::call;
using gen::Cell;
using gen::Design;
using gen::Nor;
using tv::Polygon;
using tv::Rec;
using Points = std::vector<std::array<double, 2>>;

class TrovaskImage : public tv::Expander {
protected:
    void SetUp() override { ts::write_file(proj / "morvex", ""); }

    // The image cell and the root calling it once, by the instance "IMAGE".
    void write_image(const Cell &img, const gen::Call &image_call) {
        write({{img, {"top", {}, {}, {image_call}, "", false}}, {}});
    }
    // Runs trovask on top; the run must succeed silently.
    void run_clean(std::vector<std::string> args = {}) {
        args.push_back("top");
        const ts::ChildResult r = run(args);
        ASSERT_EQ(r.exit_code(), 0) << r.err;
        EXPECT_EQ(r.err, "");
    }
};

// The polygons of one element's outline, translated by each offset in turn.
std::vector<Polygon> translated(int type, const Points &outline,
                                const std::vector<std::array<double, 2>> &offsets) {
    std::vector<Polygon> out;
    for (const auto &o : offsets) {
        Polygon p;
        p.type = type;
        for (const auto &xy : outline) p.points.push_back({xy[0] + o[0], xy[1] + o[1]});
        out.push_back(p);
    }
    return out;
}

// Two columns at x 100 and 110, two rows at y 200 and 220.
const gen::Call two_by_two = call("IMAGE", "img", 100, 200, 0, 1, 10, 1, 20);

TEST_F(TrovaskImage, BoxesGoColumnByColumnWideOnesMergedAbuttingRowsOnce) {
    const Cell img{"img",
                   {
                       {0, 0, 4, 0, 4},                    // narrower than the column step
                       {1, 0, 10, 0, 2},                   // as wide as the step: merged
                       {2, 0, 10, 0, 10, 0, 0, 10, 2},     // merged; its rows abut
                       {3, 0, 2, 0, 3, 4, 1, 0, 0},        // its own x array in each column
                   },
                   {},
                   {},
                   "",
                   false};
    struct Case {
        const char *what;
        std::string is_macro;
        std::array<std::vector<Rec>, 4> want;
    };
    const std::vector<Rec> od = {{100, 104, 200, 204, 0}, {100, 104, 220, 224, 0},
                                 {110, 114, 200, 204, 0}, {110, 114, 220, 224, 0}};
    const std::vector<Rec> ps = {{100, 120, 200, 202, 0}, {100, 120, 220, 222, 0}};
    // Rows of step 20 and a y array of 3 at step 10: 20 = 2 * 10, so the
    // third element of the first row is the second row's first.
    const std::vector<Rec> in = {{100, 120, 200, 210, 0}, {100, 120, 210, 220, 0},
                                 {100, 120, 220, 230, 0}, {100, 120, 230, 240, 0},
                                 {100, 120, 240, 250, 0}};
    // Columns outside, the box's own x elements, then the rows.
    const std::vector<Rec> cmf = {{100, 102, 200, 203, 0}, {100, 102, 220, 223, 0},
                                  {104, 106, 200, 203, 0}, {104, 106, 220, 223, 0},
                                  {110, 112, 200, 203, 0}, {110, 112, 220, 223, 0},
                                  {114, 116, 200, 203, 0}, {114, 116, 220, 223, 0}};
    const std::vector<Case> cases = {
        {"all masks", "", {{od, ps, in, cmf}}},
        {"macro image cell on ps and cmf", "1 ps+cmf", {{{}, ps, {}, cmf}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fresh_project();
        ts::write_file(proj / "morvex", "");
        Cell cell = img;
        cell.is_macro = c.is_macro;
        write_image(cell, two_by_two);
        run_clean();
        for (int m = 0; m < 4; ++m)
            EXPECT_EQ(boxes(std::string(tv::mask_names[m]) + "_bxx"), c.want[m]) << tv::mask_names[m];
        EXPECT_EQ(boxes("t_in_bxx"), std::vector<Rec>{});
        expect_info2_matches_streams();
    }
}

TEST_F(TrovaskImage, RowsThatDoNotAbutKeepEveryElement) {
    // A y array of 2 at step 5 in rows of step 20: 20 - 5 leaves a gap.
    write_image({"img", {{0, 0, 2, 0, 3, 0, 0, 5, 1}}, {}, {}, "", false},
                call("IMAGE", "img", 0, 0, 0, 0, 0, 1, 20));
    run_clean();
    EXPECT_EQ(boxes("od_bxx"), (std::vector<Rec>{{0, 2, 0, 3, 0}, {0, 2, 5, 8, 0},
                                                 {0, 2, 20, 23, 0}, {0, 2, 25, 28, 0}}));
}

TEST_F(TrovaskImage, WindowCutsWholeColumnsAndRows) {
    // Ten by ten elements at step 10; the cell box is 0 10 0 8.
    const Cell img{"img",
                   {{0, 0, 8, 0, 8}, {1, 0, 10, 0, 2}},
                   {},
                   {},
                   "",
                   false,
                   {Nor{3, 2, {{1, 1}, {2, 1}, {1, 2}}}}};
    const Points outline = {{1, 1}, {2, 1}, {1, 2}};
    struct Case {
        const char *window;
        std::vector<Rec> od, ps;
        std::vector<std::array<double, 2>> offsets;  // of the kept elements
    };
    const std::vector<Case> cases = {
        // Columns from the first whose right edge passes 25 to the last
        // whose left edge lies below 47; rows likewise with 12 and 30.
        {"-w25,47,12,30",
         {{20, 28, 10, 18, 0}, {20, 28, 20, 28, 0}, {30, 38, 10, 18, 0}, {30, 38, 20, 28, 0},
          {40, 48, 10, 18, 0}, {40, 48, 20, 28, 0}},
         {{20, 50, 10, 12, 0}, {20, 50, 20, 22, 0}},
         {{20, 10}, {20, 20}, {30, 10}, {30, 20}, {40, 10}, {40, 20}}},
        // The window ends where the column after the first kept begins: one
        // column, and the wide box is not merged.
        {"-w29,30,41,55",
         {{20, 28, 40, 48, 0}, {20, 28, 50, 58, 0}},
         {{20, 30, 40, 42, 0}, {20, 30, 50, 52, 0}},
         {{20, 40}, {20, 50}}},
        // Beyond the last column's left edge: the last column.
        {"-w95,100,0,15",
         {{90, 98, 0, 8, 0}, {90, 98, 10, 18, 0}},
         {{90, 100, 0, 2, 0}, {90, 100, 10, 12, 0}},
         {{90, 0}, {90, 10}}},
    };
    write_image(img, call("IMAGE", "img", 0, 0, 0, 9, 10, 9, 10));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.window);
        run_clean({c.window});
        EXPECT_EQ(boxes("od_bxx"), c.od);
        EXPECT_EQ(boxes("ps_bxx"), c.ps);
        tv::expect_polygons(polygons("cmf_nxx"), translated(2, outline, c.offsets));
        expect_info2_matches_streams();
    }
}

TEST_F(TrovaskImage, PolygonsGoOverColumnsRepetitionsAndRows) {
    const Points triangle = {{0, 0}, {4, 0}, {0, 4}};
    const Points square = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    Nor repeated{0, 1, triangle};
    repeated.nx = 1, repeated.dx = 2.5;
    struct Case {
        const char *what;
        std::string is_macro;
        bool od_written;
    };
    for (const Case &c : std::vector<Case>{{"all masks", "", true}, {"macro on ps", "1 ps", false}}) {
        SCOPED_TRACE(c.what);
        fresh_project();
        ts::write_file(proj / "morvex", "");
        // The triangle's points are read and dropped when its mask is not
        // the cell's: the square after it still reads right.
        write_image({"img", {}, {}, {}, c.is_macro, false, {repeated, Nor{1, 2, square}}}, two_by_two);
        run_clean();
        const std::vector<Polygon> od =
            translated(1, triangle,
                       {{100, 200}, {100, 220}, {102.5, 200}, {102.5, 220},
                        {110, 200}, {110, 220}, {112.5, 200}, {112.5, 220}});
        tv::expect_polygons(polygons("od_nxx"), c.od_written ? od : std::vector<Polygon>{});
        tv::expect_polygons(polygons("ps_nxx"),
                            translated(2, square, {{100, 200}, {100, 220}, {110, 200}, {110, 220}}));
        EXPECT_EQ(boxes("od_bxx"), std::vector<Rec>{});
    }
}

TEST_F(TrovaskImage, WithoutTheImagePathTheArrayIsPlacedElementByElement) {
    // The image path would merge the wide box into one over both columns.
    const Cell img{"img", {{0, 0, 10, 0, 4}}, {}, {}, "", false};
    const gen::Call image_call = call("IMAGE", "img", 0, 0, 0, 1, 10);
    struct Case {
        const char *what;
        std::vector<gen::Call> calls;
        std::vector<std::string> args;
        std::vector<Rec> od;
    };
    const std::vector<Case> cases = {
        {"image mode", {image_call}, {}, {{0, 20, 0, 4, 0}}},
        {"discretising", {image_call}, {"-d"}, {{0, 10, 0, 4, 0}, {10, 20, 0, 4, 0}}},
        {"image cell called by another instance too",
         {image_call, call("x", "img", 0, 100)},
         {},
         {{0, 10, 0, 4, 0}, {10, 20, 0, 4, 0}, {0, 10, 100, 104, 0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fresh_project();
        ts::write_file(proj / "morvex", "");
        write({{img, {"top", {}, {}, c.calls, "", false}}, {}});
        run_clean(c.args);
        EXPECT_EQ(boxes("od_bxx"), c.od);
    }
}

TEST_F(TrovaskImage, BadArraysElementsAndMasksEndTheRun) {
    const std::string matrix = "trovask: error: illegal \"img\" image transf. matrix!";
    const Cell plain{"img", {{0, 0, 4, 0, 4}}, {}, {}, "", false};
    Cell circle = plain;
    circle.nors = {Nor{0, 3, {{5, 5}, {2, 0}}}};
    Cell bad_box_mask = plain;
    bad_box_mask.boxes.push_back({4, 0, 1, 0, 1});
    Cell bad_nor_mask = plain;
    bad_nor_mask.nors = {Nor{4, 1, {{0, 0}, {1, 0}, {0, 1}}}};
    struct Case {
        const char *what;
        Cell img;
        gen::Call image_call;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"quarter turn", plain, call("IMAGE", "img", 0, 0, 1), matrix},
        {"half turn", plain, call("IMAGE", "img", 50, 50, 2), matrix},
        {"mirror", plain, call("IMAGE", "img", 0, 50, 4), matrix},
        {"negative column step", plain, call("IMAGE", "img", 50, 0, 0, 1, -10), matrix},
        {"negative row step", plain, call("IMAGE", "img", 0, 50, 0, 0, 0, 1, -10), matrix},
        {"circle", circle, two_by_two, "trovask: unsupported image nor element!"},
        {"box mask beyond the table", bad_box_mask, two_by_two, "trovask: error: unknown mask name: 4"},
        {"element mask beyond the table", bad_nor_mask, two_by_two,
         "trovask: error: unknown mask name: 4"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fresh_project();
        ts::write_file(proj / "morvex", "");
        write_image(c.img, c.image_call);
        expect_error_exit(run({"top"}), c.message);
    }
}

TEST_F(TrovaskImage, PointCountThatCannotBeAllocatedEndsTheRun) {
    write_image({"img", {{0, 0, 4, 0, 4}}, {}, {}, "", false, {Nor{0, 1, {{0, 0}, {1, 0}, {0, 1}}}}},
                two_by_two);
    {
        ts::CellWriter img(proj.path(), "layout", "img");
        struct geo_nor_head h = {};
        h.elem_type = 1;
        h.no_xy = -3;
        const struct geo_nor_point point = {0, 0};
        img.open("nor").put(h).put(point);
        img.finish();
    }
    expect_error_exit(run({"top"}), "trovask: too many image poly_nor elements!");
}

TEST_F(TrovaskImage, ColumnBeyondTheCoordinateRangeEndsTheRun) {
    // The second column would start at 2147483000 + 1000, past the largest
    // coordinate a record holds.
    write_image({"img", {{0, 0, 4, 0, 4}}, {}, {}, "", false}, call("IMAGE", "img"));
    {
        ts::CellWriter top(proj.path(), "layout", "top");
        struct geo_mc r = ts::mc("IMAGE", "img", {1, 0, 2147483000, 0, 1, 0}, {0, 100, 0, 4});
        r.nx = 1, r.dx = 1000;
        top.open("mc").put(r);
        top.finish();
    }
    expect_error_exit(run({"top"}), "trovask: error: coordinate out of range in cell \"img\"");
}

}  // namespace
