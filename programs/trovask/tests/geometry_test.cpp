// Unit tests of the layout expander's geometry on the program's own code
// (trovask_core): the box transform in the eight orientations, placements
// composed through two levels of arrays with the depth limit and the masks
// of a macro cell, the rounding of element coordinates, and the outlines of
// point lists, rectangles at 45 degrees, wires and circles.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "testdm.h"
#include "trovask.h"

namespace {

struct Point {
    long long x, y;
};

// What a transform does to a point: (m0 x + m1 y + m2, m3 x + m4 y + m5).
Point apply(const int m[6], long long x, long long y) {
    return {m[0] * x + m[1] * y + m[2], m[3] * x + m[4] * y + m[5]};
}

// The program's state as its run sets it before any cell is expanded.
class Geometry : public ::testing::Test {
protected:
    void SetUp() override {
        samples = 1;
        half_pi = 1.5707963267948966;
        deg_to_rad = 0.017453292519943295;
        if (!point_x) grow_point_arrays(512);
        root_name = top_name;
        current_cell_key = nullptr;
    }
    char top_name[4] = "top";
};

// ---------------------------------------------------------- box transform

using BoxTransform = Geometry;

TEST_F(BoxTransform, EveryOrientationMapsTheCornersAndOrdersThem) {
    const int orientations[8][6] = {
        {1, 0, 7, 0, 1, -3},  {-1, 0, 7, 0, 1, -3}, {1, 0, 7, 0, -1, -3}, {-1, 0, 7, 0, -1, -3},
        {0, 1, 7, 1, 0, -3},  {0, -1, 7, 1, 0, -3}, {0, 1, 7, -1, 0, -3}, {0, -1, 7, -1, 0, -3},
    };
    const int xl = 1, xr = 4, yb = -2, yt = 9;
    for (const auto &m : orientations) {
        // The box is where its four corners go.
        long long x1 = LLONG_MAX, x2 = LLONG_MIN, y1 = LLONG_MAX, y2 = LLONG_MIN;
        for (int x : {xl, xr})
            for (int y : {yb, yt}) {
                const Point p = apply(m, x, y);
                x1 = std::min(x1, p.x), x2 = std::max(x2, p.x);
                y1 = std::min(y1, p.y), y2 = std::max(y2, p.y);
            }
        int b[4];
        transform_box(m, xl, xr, yb, yt, b);
        const std::string which = "m0 " + std::to_string(m[0]) + " m1 " + std::to_string(m[1]) +
                                  " m3 " + std::to_string(m[3]) + " m4 " + std::to_string(m[4]);
        EXPECT_EQ(b[XL], x1) << which;
        EXPECT_EQ(b[XR], x2) << which;
        EXPECT_EQ(b[YB], y1) << which;
        EXPECT_EQ(b[YT], y2) << which;
    }
}

TEST_F(BoxTransform, ACornerBeyondTheRecordRangeEndsTheRun) {
    // Beyond the top, and at -2147483648, which has no stored form: a box
    // reaching 2147483647 mirrored in x and placed at -1.
    const struct {
        int m[6];
        int xr;
    } cases[] = {{{1, 0, INT_MAX, 0, 1, 0}, 10}, {{-1, 0, -1, 0, 1, 0}, INT_MAX}};
    for (const auto &c : cases) {
        int b[4];
        EXPECT_EXIT(transform_box(c.m, 0, c.xr, 0, 1, b), ::testing::ExitedWithCode(1),
                    "trovask: error: coordinate out of range in cell \"top\"")
            << c.m[2];
    }
    // The lowest coordinate that has one is written.
    const int m[6] = {-1, 0, 0, 0, 1, 0};
    int b[4];
    transform_box(m, 0, INT_MAX, 0, 1, b);
    EXPECT_EQ(b[XL], -INT_MAX);
}

// ------------------------------------------------------------- placements

// A leaf called by a middle cell as a column of three (mirrored in x), the
// middle cell called by the root as a row of two (turned by a quarter).
class Placements : public Geometry {
protected:
    void SetUp() override {
        Geometry::SetUp();
        window_mode = 0;
        foreign_cell = 0;
        write_extras = 0;
        expand_depth = 1000;
        root.all_masks = mid.all_masks = leaf.all_masks = 1;
        mid_in_root = {&root, mid_name, a_name, {0, -1, 100, 1, 0, 50}, 1000, 1, 0, 0, nullptr};
        leaf_in_mid = {&mid, leaf_name, b_name, {-1, 0, 5, 0, 1, 0}, 0, 0, 20, 2, nullptr};
        mid.first_use = &mid_in_root;
        leaf.first_use = &leaf_in_mid;
    }
    void TearDown() override { clear_placements(); }

    // The leaf's placements, collected as the per-cell loop does, the leaf
    // itself on the given masks.
    void collect(std::uint64_t mask_set = 0, int all_masks = 1) {
        leaf.mask_set = mask_set;
        leaf.all_masks = static_cast<short>(all_masks);
        current_node = &leaf;
        clear_placements();
        collect_placements();
    }
    // The placements of a list one by one, in placement order.
    static std::vector<Placement> list(int which) {
        std::vector<Placement> out;
        for_each_placement(which, false, [&](const Placement &p, const PlacementRun &) { out.push_back(p); });
        return out;
    }

    char mid_name[4] = "mid", leaf_name[5] = "leaf", a_name[2] = "a", b_name[2] = "b", c_name[2] = "c";
    CellNode root{}, mid{}, leaf{};
    InstanceRef mid_in_root{}, leaf_in_mid{};
};

TEST_F(Placements, ComposeThroughTwoLevelsOfArraysInArrayOrder) {
    collect();
    const std::vector<Placement> placed = list(expanded_placements);
    ASSERT_EQ(placed.size(), 6u);
    EXPECT_EQ(has_placements[unexpanded_placements], 0);
    std::size_t k = 0;
    for (int row = 0; row <= leaf_in_mid.ny; ++row) {
        for (int column = 0; column <= mid_in_root.nx; ++column, ++k) {
            const Placement *p = &placed[k];
            EXPECT_EQ(p->use, &leaf_in_mid) << k;
            EXPECT_EQ(p->ix, column) << k;
            EXPECT_EQ(p->iy, 0) << k;
            // Each array step is taken in the calling cell's coordinates.
            for (const auto &[x, y] : {std::pair{0, 0}, {3, 0}, {0, 7}}) {
                Point in_mid = apply(leaf_in_mid.m, x, y);
                in_mid.y += row * leaf_in_mid.dy;
                Point in_root = apply(mid_in_root.m, in_mid.x, in_mid.y);
                in_root.x += column * mid_in_root.dx;
                const Point got = apply(p->m, x, y);
                EXPECT_EQ(got.x, in_root.x) << k << " (" << x << "," << y << ")";
                EXPECT_EQ(got.y, in_root.y) << k << " (" << x << "," << y << ")";
            }
        }
    }
}

// The runs kept as series (and groups of series) give the placements that
// a fresh walk of the where-used lists makes, in its order, for arrays at
// both levels, steps along either axis and a second call that starts a
// series of its own.
TEST_F(Placements, KeptSeriesGiveThePlacementsOfAFreshWalk) {
    InstanceRef again = {&mid, leaf_name, c_name, {1, 0, -7, 0, -1, 3}, 20, 1, 20, 2, nullptr};
    const struct {
        int nx, dx, ny, dy;  // the leaf's array in the middle cell
        int root_nx, root_ny;
        bool turned;  // the middle cell turned by a quarter in the root
        bool second;  // the middle cell calls the leaf once more
        std::size_t series;
    } cases[] = {
        {0, 0, 2, 20, 1, 0, true, false, 1},   // one series of three runs
        {3, 15, 0, 0, 1, 0, true, false, 1},   // a series along the other axis
        {1, 15, 2, 20, 1, 0, true, false, 1},  // two groups of three
        {1, 15, 2, 20, 1, 0, false, false, 1},
        {2, 15, 3, 20, 2, 1, true, false, 1},  // three groups of four, 3 x 2 elements each
        {2, 15, 3, 20, 2, 1, false, false, 1},
        {0, 0, 0, 0, 0, 0, true, false, 1},    // one run
        {1, 15, 2, 20, 1, 0, true, true, 2},   // the second call's runs are a series of their own
        {2, 0, 1, 0, 0, 0, true, false, 1},    // zero steps: equal runs
    };
    for (const auto &c : cases) {
        leaf_in_mid.nx = c.nx, leaf_in_mid.dx = c.dx, leaf_in_mid.ny = c.ny, leaf_in_mid.dy = c.dy;
        mid_in_root.nx = c.root_nx, mid_in_root.ny = c.root_ny;
        const int turned[6] = {0, -1, 100, 1, 0, 50}, straight[6] = {1, 0, 100, 0, 1, 50};
        std::copy(c.turned ? turned : straight, (c.turned ? turned : straight) + 6, mid_in_root.m);
        leaf_in_mid.next_use = c.second ? &again : nullptr;
        collect();
        ASSERT_NE(kept_runs(expanded_placements), nullptr);
        SCOPED_TRACE(std::to_string(c.nx) + "x" + std::to_string(c.ny) + (c.turned ? " turned" : ""));
        EXPECT_EQ(kept_runs(expanded_placements)->size(), c.series);
        const std::vector<Placement> kept = list(expanded_placements);
        std::vector<Placement> walked;  // with paths asked for, the walk is made anew
        for_each_placement(expanded_placements, true,
                           [&](const Placement &p, const PlacementRun &) { walked.push_back(p); });
        const std::size_t runs = (c.nx + 1) * (c.ny + 1) * (c.second ? 2 : 1);
        ASSERT_EQ(walked.size(), runs * (c.root_nx + 1) * (c.root_ny + 1));
        ASSERT_EQ(kept.size(), walked.size());
        for (std::size_t k = 0; k < kept.size(); ++k) {
            EXPECT_EQ(kept[k].use, walked[k].use) << k;
            EXPECT_EQ(kept[k].ix, walked[k].ix) << k;
            EXPECT_EQ(kept[k].iy, walked[k].iy) << k;
            for (int i = 0; i < 6; ++i) EXPECT_EQ(kept[k].m[i], walked[k].m[i]) << k << " m" << i;
        }
    }
}

TEST_F(Placements, TheDepthLimitDropsOrKeepsUnexpandedWhatLiesAtIt) {
    const struct {
        int depth;
        std::size_t expanded, unexpanded;
    } cases[] = {{1, 0, 0}, {2, 0, 6}, {3, 6, 0}};
    for (const auto &c : cases) {
        expand_depth = c.depth;
        collect();
        EXPECT_EQ(list(expanded_placements).size(), c.expanded) << "depth " << c.depth;
        EXPECT_EQ(list(unexpanded_placements).size(), c.unexpanded) << "depth " << c.depth;
    }
}

TEST_F(Placements, AMacroCellNarrowsTheMasksOfWhatItPlaces) {
    const struct {
        std::uint64_t given;
        int given_all;
        std::uint64_t mid_set;
        int mid_all;
        std::uint64_t placed;
        int placed_all;
    } cases[] = {
        {0, 1, 0x6, 1, 0, 1},    // a plain middle cell passes the masks on
        {0, 1, 0x6, 0, 0x6, 0},  // all masks narrowed to the macro's set
        {0x3, 0, 0x6, 0, 0x2, 0},
    };
    for (const auto &c : cases) {
        mid.mask_set = c.mid_set;
        mid.all_masks = static_cast<short>(c.mid_all);
        collect(c.given, c.given_all);
        for (const Placement &p : list(expanded_placements)) {
            EXPECT_EQ(p.mask_set, c.placed) << c.given << " " << c.mid_set;
            EXPECT_EQ(p.all_masks, c.placed_all) << c.given << " " << c.mid_set;
        }
    }
}

// --------------------------------------------------------------- rounding

using Rounding = Geometry;

TEST_F(Rounding, ElementCoordinatesRoundAwayFromZeroWithTheOffset) {
    const struct {
        double v;
        int rounded;
    } cases[] = {
        {0, 0},         {0.4995, 0},   {0.49995, 1},  {1.5, 2},          {2.49, 2},
        {-0.4995, 0},   {-0.49995, -1}, {-1.5, -2},   {2147483646.5, INT_MAX},
        {-2147483646.5, -INT_MAX},
    };
    for (const auto &c : cases) EXPECT_EQ(round_coord(c.v), c.rounded) << c.v;
}

TEST_F(Rounding, ACoordinateBeyondTheRecordRangeEndsTheRun) {
    // -2147483648 has no stored form: it is beyond the range too.
    for (double v : {2147483647.5, -2147483647.6, -2147483648.6, std::nan("")})
        EXPECT_EXIT(round_coord(v), ::testing::ExitedWithCode(1),
                    "error: coordinate out of range in cell \"top\"")
            << v;
}

// ---------------------------------------------------------------- outlines

struct XY {
    double x, y;
};

class Outlines : public Geometry {
protected:
    // The point records of an element, read back from a stream by the
    // outline reader, with room for extra points after the outline.
    int read(int type, const std::vector<XY> &records, int extra = 0) {
        for (const XY &r : records) {
            geo_nor_point.x = r.x, geo_nor_point.y = r.y;
            if (stream_.put(GEO_NOR_POINT) != 0) ADD_FAILURE() << "record not written";
        }
        stream_.rewind();
        element_type = type;
        element_points = static_cast<int>(records.size());
        return read_outline(stream_.key(), extra);
    }
    static std::vector<XY> outline() {
        std::vector<XY> out;
        for (int i = 0; i < element_points; ++i) out.push_back({point_x[i], point_y[i]});
        return out;
    }
    ts::MemStream stream_;
};

void expect_points(const std::vector<XY> &got, const std::vector<XY> &want, const std::string &what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_NEAR(got[i].x, want[i].x, 1e-9) << what << " point " << i;
        EXPECT_NEAR(got[i].y, want[i].y, 1e-9) << what << " point " << i;
    }
}

TEST_F(Outlines, PointListsRectanglesAndWiresFromTheirRecords) {
    const struct {
        const char *what;
        int type, samples;
        std::vector<XY> records, outline;
    } cases[] = {
        {"point list", 2, 1, {{0, 0}, {10, 0}, {0, 10}}, {{0, 0}, {10, 0}, {0, 10}}},
        {"scaled point list", 1, 4, {{1, 2}, {3, -1}, {0, 5}}, {{4, 8}, {12, -4}, {0, 20}}},
        {"rectangle", 4, 1, {{0, 0}, {10, 0}}, {{0, 0}, {5, 5}, {10, 0}, {5, -5}}},
        {"degenerate rectangle", 4, 1, {{0, 0}, {10, 10}}, {{0, 0}, {10, 10}, {10, 10}, {0, 0}}},
        // Width 2 from (0, 0) right by 10, then a quarter turn up by 10:
        // the right side out, the left side back, corners where the shifted
        // sides meet.
        {"wire",
         5,
         1,
         {{2, 0}, {0, 0}, {10, 0}, {0, 10}},
         {{0, -1}, {11, -1}, {11, 10}, {9, 10}, {9, 1}, {0, 1}}},
    };
    for (const auto &c : cases) {
        samples = c.samples;
        stream_.load("");
        EXPECT_EQ(read(c.type, c.records), 1) << c.what;
        expect_points(outline(), c.outline, c.what);
    }
}

TEST_F(Outlines, BadWiresEndTheRun) {
    const struct {
        std::vector<XY> records;
        const char *message;
    } cases[] = {
        {{{0, 0}, {0, 0}, {10, 0}}, "wire: illegal width"},
        {{{2, 0}, {0, 0}, {0, 0}}, "wire: incr. values are 0"},
        {{{2, 0}, {0, 0}, {10, 0}, {-10, 0}}, "wire: too big direction change"},
        {{{2, 0}, {0, 0}, {10, 0}, {5, 0}}, "wire: no direction change"},
    };
    for (const auto &c : cases) {
        stream_.load("");
        EXPECT_EXIT(read(5, c.records), ::testing::ExitedWithCode(1),
                    std::string("trovask: ") + c.message)
            << c.message;
    }
}

// A circle's records as the outline builder finds them in the point arrays.
void set_circle(double r_in, std::vector<XY> more) {
    point_x[0] = 3, point_y[0] = -4;  // the centre
    point_x[1] = 10, point_y[1] = r_in;
    for (std::size_t i = 0; i < more.size(); ++i) point_x[2 + i] = more[i].x, point_y[2 + i] = more[i].y;
    element_type = 3;
    element_points = static_cast<int>(2 + more.size());
}

using Circles = Geometry;

TEST_F(Circles, TheStepValueGivesTheSegmentsOfAFullCircle) {
    const struct {
        std::vector<XY> step_record;
        int points;
        double step;
    } cases[] = {
        {{}, 32, 11.25},        {{{45, 0}}, 8, 45},   {{{16, 0}}, 16, 22.5}, {{{40, 0}}, 40, 9},
        {{{7, 0}}, 48, 7.5},    {{{8, 0}}, 45, 8},    {{{0, 0}}, 32000, 0.01125},
    };
    for (const auto &c : cases) {
        set_circle(0, c.step_record);
        double start = -1, stop = -1;
        build_circle_outline(&start, &stop);
        const std::string what = "step " + std::to_string(c.step);
        ASSERT_EQ(element_points, c.points) << what;
        EXPECT_EQ(start, 0) << what;
        EXPECT_EQ(stop, 0) << what;
        EXPECT_EQ(circle_full, 1) << what;
        for (int i : {0, 1, c.points - 1}) {
            const double a = i * c.step * deg_to_rad;
            EXPECT_NEAR(point_x[i], 3 + 10 * std::cos(a), 1e-9) << what << " point " << i;
            EXPECT_NEAR(point_y[i], -4 + 10 * std::sin(a), 1e-9) << what << " point " << i;
        }
        // The centre is kept after the last point.
        EXPECT_EQ(point_x[c.points], 3) << what;
        EXPECT_EQ(point_y[c.points], -4) << what;
    }
}

TEST_F(Circles, RingsArcsAndSectors) {
    const struct {
        const char *what;
        double r_in;
        std::vector<XY> more;
        int points;
        double start, stop;
        bool ends_at_centre;
    } cases[] = {
        // 8 outer points, the first again, 1 + 7 + 1 inner points.
        {"ring", 5, {{45, 0}}, 18, 0, 0, false},
        {"quarter sector", 0, {{11.25, 0}, {0, 90}}, 10, 0, 90, true},
        {"half disc", 0, {{11.25, 0}, {0, 180}}, 17, 0, 180, false},
        {"arc through 0", 0, {{11.25, 0}, {350, 10}}, 4, 350, 10, true},
        {"stop 0 is 360", 0, {{11.25, 0}, {0, 0}}, 32, 0, 0, false},
    };
    for (const auto &c : cases) {
        set_circle(c.r_in, c.more);
        double start = -1, stop = -1;
        build_circle_outline(&start, &stop);
        EXPECT_EQ(element_points, c.points) << c.what;
        EXPECT_EQ(start, c.start) << c.what;
        EXPECT_EQ(stop, c.stop) << c.what;
        const int last = element_points - 1;
        EXPECT_EQ(point_x[last] == 3 && point_y[last] == -4, c.ends_at_centre) << c.what;
    }
}

TEST_F(Circles, BadCirclesEndTheRun) {
    const struct {
        double r_in;
        std::vector<XY> more;
        const char *message;
    } cases[] = {
        {10, {}, "circle: illegal radius"},
        {-1, {}, "circle: illegal radius"},
        {0, {{50, 0}}, "circle: illegal step angle"},
        {0, {{0.005, 0}}, "circle: illegal step angle"},
        {5, {{90, 0}}, "circle: illegal step angle"},
        {0, {{11.25, 0}, {10, 10}}, "circle: illegal angles"},
        {0, {{11.25, 0}, {360, 90}}, "circle: illegal angles"},
    };
    for (const auto &c : cases) {
        set_circle(c.r_in, c.more);
        double start, stop;
        EXPECT_EXIT(build_circle_outline(&start, &stop), ::testing::ExitedWithCode(1),
                    std::string("trovask: ") + c.message)
            << c.message;
    }
}


// --------------------------------------------------------- scan conversion

using Box4 = std::array<int, 4>;  // xl, xr, yb, yt

// The outline's boxes as a full row table gives them: every edge walked
// to its end into sorted per-row sets of crossings (two at one x cancel),
// then pass after pass the first pair of every row taken off, consecutive
// rows with equal pairs as one box.
std::vector<Box4> row_table_boxes() {
    int lo = INT_MAX, hi = INT_MIN;
    for (int j = 0; j < element_points; ++j) {
        EdgeWalk w;
        if (!w.start(point_x[j], point_y[j], point_x[j + 1], point_y[j + 1])) continue;
        lo = std::min({lo, w.y, w.y_end}), hi = std::max({hi, w.y, w.y_end});
    }
    std::vector<Box4> out;
    if (lo > hi) return out;
    std::vector<std::vector<int>> rows(static_cast<std::size_t>(hi - lo));
    for (int j = 0; j < element_points; ++j) {
        EdgeWalk w;
        if (!w.start(point_x[j], point_y[j], point_x[j + 1], point_y[j + 1])) continue;
        while (!w.done()) {
            std::vector<int> &r = rows[static_cast<std::size_t>((w.sy > 0 ? w.y : w.y - 1) - lo)];
            const int x = w.next_crossing();
            const auto at = std::lower_bound(r.begin(), r.end(), x);
            if (at != r.end() && *at == x)
                r.erase(at);
            else
                r.insert(at, x);
        }
    }
    std::vector<std::size_t> taken(rows.size(), 0);  // crossings taken off each row
    for (bool more = true; more;) {
        more = false;
        bool open = false;
        int xl = 0, xr = 0, start = 0;
        for (std::size_t k = 0; k <= rows.size(); ++k) {
            const int row = lo + static_cast<int>(k);
            const bool pair = k < rows.size() && rows[k].size() >= taken[k] + 2;
            int a = 0, b = 0;
            if (pair) {
                a = rows[k][taken[k]], b = rows[k][taken[k] + 1];
                taken[k] += 2;
                more = more || rows[k].size() > taken[k];
            } else if (k < rows.size()) {
                taken[k] = rows[k].size();  // a lone crossing is dropped
            }
            if (open && pair && a == xl && b == xr) continue;
            if (open) out.push_back({xl, xr, start, row});
            open = pair, xl = a, xr = b, start = row;
        }
    }
    return out;
}

std::vector<Box4> swept_boxes() {
    std::vector<Box4> out;
    sweep_outline([&](int xl, int xr, int yb, int yt) { out.push_back({xl, xr, yb, yt}); });
    return out;
}

class Sweep : public Outlines {
protected:
    // A point list as the element reader leaves it, with its closing point.
    void set_outline(const std::vector<XY> &points) {
        reserve_points(static_cast<long>(points.size()) + 1);
        for (std::size_t i = 0; i < points.size(); ++i) point_x[i] = points[i].x, point_y[i] = points[i].y;
        element_points = static_cast<int>(points.size());
        close_outline();
    }
    static void close_outline() { point_x[element_points] = point_x[0], point_y[element_points] = point_y[0]; }
    void expect_row_table_boxes(const std::string &what) {
        const std::vector<Box4> want = row_table_boxes();
        const std::vector<Box4> got = swept_boxes();
        ASSERT_EQ(got.size(), want.size()) << what;
        for (std::size_t i = 0; i < want.size(); ++i) ASSERT_EQ(got[i], want[i]) << what << " box " << i;
    }
    // The same for an element of the type read from its records.
    void expect_row_table_boxes(int type, const std::vector<XY> &records, const std::string &what) {
        stream_.load("");
        ASSERT_EQ(read(type, records, 1), 1);
        close_outline();
        expect_row_table_boxes(what);
    }
    // Random values for the random outlines.
    std::mt19937 rng_;
    double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng_); }
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
};

// A comb of sloped teeth on a base 10 high, from right to left: tooth i
// rises from (pitch i + 3, 10) to (pitch i + 2, 10 + h) and falls from
// (pitch i + 1, 10 + h) to (pitch i, 10). With a pitch of 3 neighbouring
// teeth meet at the base.
std::vector<XY> comb(int teeth, double h, double pitch) {
    std::vector<XY> points = {{0, 0}, {pitch * (teeth - 1) + 4, 0}, {pitch * (teeth - 1) + 4, 10}};
    for (int i = teeth - 1; i >= 0; --i) {
        const double x = pitch * i;
        for (const XY p : {XY{x + 3, 10}, XY{x + 2, 10 + h}, XY{x + 1, 10 + h}, XY{x, 10}})
            if (p.x != points.back().x || p.y != points.back().y) points.push_back(p);
    }
    return points;
}

// The star polygon of n points on a circle joining every k-th: its edges
// cross each other all over, so neighbouring crossings change places from
// row to row.
std::vector<XY> star(int n, int k, double radius) {
    std::vector<XY> points;
    for (int i = 0; i < n; ++i) {
        const double a = 2 * M_PI * i * k / n;
        points.push_back({radius * std::cos(a), radius * std::sin(a)});
    }
    return points;
}

// Shapes that take each way of the sweep: falling edges walked at once, as
// runs and in segments (thousands of rows and more, with a segment's end at
// the edge's end or not), rising edges walked on more than once, rows
// crossed by vertical edges alone, several passes, more boxes of later
// passes than are kept, crossings that cancel, rows between two parts of an
// outline that no edge crosses, and rows of hundreds of crossings: entering
// the sweep from right to left, meeting and cancelling, changing places.
TEST_F(Sweep, ShapesGiveTheBoxesOfTheFullRowTable) {
    const struct {
        const char *what;
        std::vector<XY> points;
    } cases[] = {
        {"square at 45 degrees", {{0, 0}, {5, 5}, {10, 0}, {5, -5}}},
        {"U in two passes", {{0, 0}, {9, 0}, {9, 6}, {6, 6}, {6, 3}, {3, 3}, {3, 6}, {0, 6}}},
        {"comb of three teeth", {{0, 0}, {50, 0}, {50, 9}, {40, 9}, {40, 2}, {30, 2}, {30, 9}, {20, 9}, {20, 2},
                                 {10, 2}, {10, 9}, {0, 9}}},
        {"self-crossing star", {{0, 0}, {30, 11}, {3, 19}, {15, -8}, {24, 21}}},
        {"square with a slit", {{0, 0}, {4, 0}, {4, 2}, {2, 2}, {2, 4}, {2, 2}, {0, 2}}},
        {"two squares joined by a line", {{0, 0}, {4, 0}, {4, 4}, {10, 10}, {14, 10}, {14, 14}, {10, 14}, {10, 10},
                                          {4, 4}, {0, 4}}},
        {"steep triangle of 4096 rows", {{0, 0}, {3, 4096}, {-7, 4096}}},
        {"steep triangle of 4097 rows", {{0, 0}, {3, 4097}, {-7, 4097}}},
        {"steep falling sides of 60001 rows", {{0, 0}, {2.5, 0}, {41.3, -60001}, {-17.2, -60001}}},
        {"steep sloped parallelogram of 250000 rows", {{0, 0}, {10, 0}, {17, 250000}, {7, 250000}}},
        // Teeth at 45 degrees, whose later passes have more boxes than the
        // sweep keeps: those passes are swept again.
        {"two teeth of 140000 rows", {{0, 0}, {600000, 0}, {600000, 10}, {460000, 140010}, {320000, 10},
                                      {280000, 10}, {140000, 140010}, {0, 10}}},
        {"three teeth of 80000 rows", {{0, 0}, {500000, 0}, {500000, 10}, {420000, 80010}, {340000, 10},
                                       {330000, 10}, {250000, 80010}, {170000, 10}, {160000, 10}, {80000, 80010},
                                       {0, 10}}},
        {"tall rectangle", {{0, -100000}, {10, -100000}, {10, 100000}, {0, 100000}}},
        {"tall rectangle with a notch", {{0, -100000}, {10, -100000}, {10, 5}, {7, 6}, {10, 7}, {10, 100000},
                                         {0, 100000}}},
        {"comb of 300 sloped teeth", comb(300, 37, 4)},
        {"comb of 300 teeth meeting at the base", comb(300, 37.5, 3)},
        {"star of 401 points", star(401, 173, 300.25)},
    };
    for (const auto &c : cases) {
        set_outline(c.points);
        expect_row_table_boxes(c.what);
    }
}

// Falling edges of each length around the ones where the sweep changes how
// it holds them (walked at once, kept as runs of equal crossings, walked in
// segments from states kept on one level or on several), each with as many
// x steps as its runs can hold, one more, and many more, in triangles whose
// other sides are vertical and flat, some of them away from the origin.
TEST_F(Sweep, FallingEdgesOfEveryLengthGiveTheBoxesOfTheFullRowTable) {
    for (const double rows : {63.0, 64.0, 65.0, 127.0, 4095.0, 4096.0, 4097.0, 262144.0, 262145.0}) {
        for (const double run_steps : {31.0, 32.0, 100.0, 3000.0}) {
            for (const XY at : {XY{0, 0}, XY{-70001.5, -123456}}) {
                set_outline({{at.x, at.y}, {at.x, at.y + rows}, {at.x + run_steps, at.y}});
                expect_row_table_boxes("triangle of " + std::to_string(rows) + " rows and " +
                                       std::to_string(run_steps) + " steps in x at " + std::to_string(at.x));
            }
        }
    }
}

// Random tall outlines of a few points, steep and shallow, on both sides of
// the origin, read from their records with different sample counts: their
// sloped edges span from a few rows to hundreds of thousands.
TEST_F(Sweep, RandomTallOutlinesGiveTheBoxesOfTheFullRowTable) {
    rng_.seed(20261217);
    for (int k = 0; k < 60; ++k) {
        const double height = std::pow(10.0, uniform(1, 5));
        const double width = height * std::pow(10.0, uniform(-4, 1));
        const double ox = uniform(-1e5, 1e5), oy = uniform(-1e5, 1e5);
        const bool halves = pick(0, 1) == 1;
        std::vector<XY> records;
        for (int i = pick(3, 8); i > 0; --i) {
            XY p{ox + uniform(-width, width), oy + uniform(-height, height)};
            if (halves) p = {std::round(p.x * 2) / 2, std::round(p.y * 2) / 2};
            records.push_back(p);
        }
        samples = pick(1, 4);
        expect_row_table_boxes(1, records, "tall shape " + std::to_string(k));
    }
}

// Random point lists, rectangles at 45 degrees and wires, read from their
// records, small and large, with ties on a grid of halves and integers.
TEST_F(Sweep, RandomOutlinesGiveTheBoxesOfTheFullRowTable) {
    rng_.seed(20250101);
    for (int k = 0; k < 400; ++k) {
        const double scale = std::pow(10.0, pick(0, 4));
        const int grid = pick(0, 2);  // 0: any value, 1: integers, 2: halves
        const auto coord = [&](double lo, double hi) {
            const double v = uniform(lo, hi);
            return grid == 0 ? v : std::round(v * grid) / grid;
        };
        const int type = k % 3 == 0 ? 4 : k % 3 == 1 ? 5 : 1;
        std::vector<XY> records;
        if (type == 4) {
            records = {{coord(-scale, scale), coord(-scale, scale)}, {coord(-scale, scale), coord(-scale, scale)}};
        } else if (type == 5) {
            // Turns below a quarter, so that the wire is accepted.
            records = {{coord(1, scale / 3) + 1, 0}, {coord(-scale, scale), coord(-scale, scale)}};
            double a = uniform(0, 2 * M_PI);
            for (int i = pick(1, 5); i > 0; --i) {
                const double length = uniform(1, scale) + 1;
                records.push_back({length * std::cos(a), length * std::sin(a)});
                a += uniform(0.1, 1.2) * (pick(0, 1) ? 1 : -1);
            }
        } else {
            for (int i = pick(3, 12); i > 0; --i) records.push_back({coord(-scale, scale), coord(-scale, scale)});
        }
        samples = pick(1, 3);
        expect_row_table_boxes(type, records, "shape " + std::to_string(k));
    }
}

}  // namespace
