// End-to-end tests of the polygon output: every kind of non-orthogonal
// element written through placements in all eight orientations and arrays,
// read back record by record from the per-mask polygon streams, against
// outlines worked out by hand from the element's description.
#include <cmath>

#include "trovask_support.h"

namespace {

using gen::call;
using gen::Cell;
using gen::Design;
using gen::Nor;
using tv::Polygon;
using Points = std::vector<std::array<double, 2>>;

const double pi = 3.14159265358979323846;

std::array<double, 2> polar(double cx, double cy, double degrees, double radius) {
    return {cx + radius * std::cos(degrees * pi / 180), cy + radius * std::sin(degrees * pi / 180)};
}

// A point of the called cell, shifted by the element's repetition, placed
// by one array element of the call.
std::array<double, 2> place(const gen::Call &c, int ix, int iy, double x, double y) {
    return {c.m[0] * x + c.m[1] * y + c.m[2] + ix * c.dx, c.m[3] * x + c.m[4] * y + c.m[5] + iy * c.dy};
}

// The angle of a direction turned by the call's orientation, in [0, 360).
double turned(const gen::Call &c, double degrees) {
    const double x = std::cos(degrees * pi / 180), y = std::sin(degrees * pi / 180);
    double a = std::atan2(c.m[3] * x + c.m[4] * y, c.m[0] * x + c.m[1] * y) * 180 / pi;
    if (a < 0) a += 360;
    return a;
}

// What one element is expected to give, in the called cell's coordinates.
struct Expected {
    int mask;
    int type;
    Points outline;
    int nx = 0, ny = 0;
    double dx = 0, dy = 0;
    // Circles: the centre, radii and the arc's angles (0, 0 for a full circle).
    std::array<double, 6> circle{};
};

// The polygons of mask, in the order they are written: elements, then
// their repetitions, then the placements (the calls of top in order, array
// elements ix outer, iy inner).
std::vector<Polygon> expected_polygons(const std::vector<Expected> &elements, const std::vector<gen::Call> &calls,
                                       int mask) {
    std::vector<Polygon> out;
    for (const Expected &e : elements) {
        if (e.mask != mask) continue;
        for (int k = 0; k <= e.nx; ++k)
            for (int l = 0; l <= e.ny; ++l)
                for (const gen::Call &c : calls)
                    for (int ix = 0; ix <= c.nx; ++ix)
                        for (int iy = 0; iy <= c.ny; ++iy) {
                            Polygon p;
                            p.type = e.type;
                            for (const auto &xy : e.outline)
                                p.points.push_back(place(c, ix, iy, xy[0] + k * e.dx, xy[1] + l * e.dy));
                            if (e.type == 3) {
                                const auto centre = place(c, ix, iy, e.circle[0] + k * e.dx, e.circle[1] + l * e.dy);
                                p.circle = {centre[0], centre[1], e.circle[2], e.circle[3], 0, 0};
                                if (e.circle[4] != 0 || e.circle[5] != 0) {
                                    const bool mirror = c.m[0] * c.m[4] - c.m[1] * c.m[3] < 0;
                                    const double a = turned(c, e.circle[4]), b = turned(c, e.circle[5]);
                                    p.circle[4] = mirror ? b : a;
                                    p.circle[5] = mirror ? a : b;
                                }
                            }
                            out.push_back(std::move(p));
                        }
    }
    return out;
}

class TrovaskPolygons : public tv::Expander {
protected:
    void expect_success(const std::vector<std::string> &args) {
        const ts::ChildResult r = run(args);
        EXPECT_EQ(r.exit_code(), 0);
        EXPECT_EQ(r.err, "");
    }
    // Runs trovask on a top cell holding the one element and returns the
    // polygons of the element's mask stream.
    std::vector<Polygon> single(const Nor &n) {
        fresh_project();
        write({{{"top", {}, {}, {}, "", false, {n}}}, {}});
        expect_success({"top"});
        return polygons(std::string(tv::mask_names[n.mask]) + "_nxx");
    }
};

TEST_F(TrovaskPolygons, EveryElementTypeThroughEveryOrientationAndArray) {
    Cell leaf{"leaf", {}, {}, {}, "", false, {}};
    std::vector<Expected> want;
    const auto add = [&](Nor n, Expected e) {
        e.mask = n.mask, e.type = n.type, e.nx = n.nx, e.ny = n.ny, e.dx = n.dx, e.dy = n.dy;
        leaf.nors.push_back(std::move(n));
        want.push_back(std::move(e));
    };
    add({0, 1, {{0, 0}, {4, 0}, {1, 3}}, 2, 0, 2.5, 0}, {0, 0, {{0, 0}, {4, 0}, {1, 3}}});
    add({1, 2, {{0, 0}, {3, 1}, {2, 4}, {-1, 2}}, 0, 1, 0, -3}, {0, 0, {{0, 0}, {3, 1}, {2, 4}, {-1, 2}}});
    add({2, 4, {{0, 0}, {10, 0}}}, {0, 0, {{0, 0}, {5, 5}, {10, 0}, {5, -5}}});
    // A degenerate rectangle is written all the same.
    add({2, 4, {{0, 0}, {10, 10}}}, {0, 0, {{0, 0}, {10, 10}, {10, 10}, {0, 0}}});
    // A wire of width 2 up a staircase: the right side out, the left side back.
    add({3, 5, {{2, 0}, {0, 0}, {10, 0}, {0, 10}, {10, 0}}},
        {0, 0, {{0, -1}, {11, -1}, {11, 9}, {20, 9}, {20, 11}, {9, 11}, {9, 1}, {0, 1}}});
    // A sector from 30 to 120 degrees on the 45-degree grid, closed through
    // its centre.
    add({0, 3, {{1, 2}, {10, 0}, {45, 0}, {30, 120}}, 1, 0, -4, 0},
        {0, 0,
         {polar(1, 2, 30, 10), polar(1, 2, 45, 10), polar(1, 2, 90, 10), polar(1, 2, 120, 10), {1, 2}},
         0, 0, 0, 0, {1, 2, 10, 0, 30, 120}});
    // A full ring: outer circle, a bridge at 0 degrees, inner circle back.
    Points ring;
    for (int a = 0; a < 360; a += 45) ring.push_back(polar(0, 0, a, 10));
    ring.push_back({10, 0});
    ring.push_back({5, 0});
    for (int a = 315; a > 0; a -= 45) ring.push_back(polar(0, 0, a, 5));
    ring.push_back({5, 0});
    add({1, 3, {{0, 0}, {10, 5}, {45, 0}}}, {0, 0, ring, 0, 0, 0, 0, {0, 0, 10, 5, 0, 0}});

    Cell top{"top", {}, {}, {}, "", false, {}};
    for (int o = 0; o < 8; ++o)
        top.calls.push_back(call("l" + std::to_string(o), "leaf", 100 * o, 50 * o - 200, o, o % 2, 37,
                                 o == 3 ? 1 : 0, -70));
    write({{leaf, top}, {}});
    expect_success({"top"});
    for (int mask = 0; mask < 4; ++mask) {
        SCOPED_TRACE(tv::mask_names[mask]);
        tv::expect_polygons(polygons(std::string(tv::mask_names[mask]) + "_nxx"),
                            expected_polygons(want, top.calls, mask));
    }
    // Polygons are no boxes: the box streams and their counts stay empty.
    for (int mask = 0; mask < 4; ++mask) EXPECT_EQ(sorted_boxes(mask), std::vector<tv::Rec>{});
    expect_info2_matches_streams();
}

// A full circle's points by its step value: 32 points of 11.25 degrees
// without one; a multiple of 8 from 8 on counts segments, any other value
// is an angle, and more than 8 segments are cut down to a multiple of 8.
TEST_F(TrovaskPolygons, CircleStepValueSetsItsSegments) {
    struct Case {
        std::vector<std::array<double, 2>> step_record;  // empty: no step value
        int points;
        double step;
    };
    const std::vector<Case> cases = {
        {{}, 32, 11.25},      {{{45, 0}}, 8, 45},   {{{16, 0}}, 16, 22.5}, {{{40, 0}}, 40, 9},
        {{{7, 0}}, 48, 7.5},  {{{8, 0}}, 45, 8},    {{{10, 0}}, 32, 11.25}, {{{0, 0}}, 32000, 0.01125},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.points);
        Nor n{2, 3, {{3, -4}, {6, 0}}};
        n.points.insert(n.points.end(), c.step_record.begin(), c.step_record.end());
        Polygon want;
        want.type = 3;
        want.circle = {3, -4, 6, 0, 0, 0};
        for (int i = 0; i < c.points; ++i) want.points.push_back(polar(3, -4, i * c.step, 6));
        tv::expect_polygons(single(n), {want});
    }
}

// Arcs run counter-clockwise from start to stop on a grid of the step
// anchored on a multiple of 90 degrees; a sector closes through its centre,
// except a half disc; a ring runs its inner arc back.
TEST_F(TrovaskPolygons, ArcsSectorsAndRingsFollowTheStepGrid) {
    struct Case {
        const char *what;
        double r_in, start, stop;
        std::vector<std::array<double, 2>> outline;  // angle and radius; radius 0: the centre
        std::array<double, 2> header_angles;
    };
    std::vector<std::array<double, 2>> full;
    for (int i = 0; i < 32; ++i) full.push_back({i * 11.25, 10});
    const std::vector<Case> cases = {
        {"wraps through 0", 0, 350, 10, {{-10, 10}, {0, 10}, {10, 10}, {0, 0}}, {350, 10}},
        {"quarter sector", 0, 0, 90, {{0, 10}, {45, 10}, {90, 10}, {0, 0}}, {0, 90}},
        {"half disc", 0, 0, 180, {{0, 10}, {45, 10}, {90, 10}, {135, 10}, {180, 10}}, {0, 180}},
        {"stop 0 is 360", 0, 270, 0, {{270, 10}, {315, 10}, {360, 10}, {0, 0}}, {270, 360}},
        {"ring quarter", 5, 0, 90, {{0, 10}, {45, 10}, {90, 10}, {90, 5}, {45, 5}, {0, 5}}, {0, 90}},
        {"ring off the grid",
         5,
         30,
         120,
         {{30, 10}, {45, 10}, {90, 10}, {120, 10}, {120, 5}, {90, 5}, {45, 5}, {30, 5}},
         {30, 120}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Polygon want;
        want.type = 3;
        want.circle = {0, 0, 10, c.r_in, c.header_angles[0], c.header_angles[1]};
        for (const auto &[angle, radius] : c.outline)
            want.points.push_back(radius == 0 ? std::array<double, 2>{0, 0} : polar(0, 0, angle, radius));
        tv::expect_polygons(single({0, 3, {{0, 0}, {10, c.r_in}, {45, 0}, {c.start, c.stop}}}), {want});
    }
    // Start 0 with stop 0 or 360 is a full circle with the angles 0 and 0.
    for (double stop : {0.0, 360.0}) {
        Polygon want;
        want.type = 3;
        want.circle = {0, 0, 10, 0, 0, 0};
        for (const auto &[angle, radius] : full) want.points.push_back(polar(0, 0, angle, radius));
        tv::expect_polygons(single({0, 3, {{0, 0}, {10, 0}, {11.25, 0}, {0, stop}}}), {want});
    }
}

// Point lists longer than the point arrays hold grow them, whatever their type.
TEST_F(TrovaskPolygons, LongPointListsAreWrittenWhole) {
    Cell top{"top", {}, {}, {}, "", false, {}};
    std::vector<Polygon> want;
    for (int type : {1, 2}) {
        Nor n{1, type, {}};
        Polygon p;
        p.type = type;
        for (int i = 0; i < 600 * type; ++i) {
            n.points.push_back({i * 0.5, (i % 7) - 3.25});
            p.points.push_back(n.points.back());
        }
        top.nors.push_back(n);
        want.push_back(p);
    }
    write({{top}, {}});
    expect_success({"top"});
    tv::expect_polygons(polygons("ps_nxx"), want);
}

// Only the masks a placement contributes get its polygons; a wire without
// segments has no outline and writes nothing.
TEST_F(TrovaskPolygons, PlacementMasksFilterPolygons) {
    Cell macro{"macro", {}, {}, {}, "1 ps", false,
               {{0, 1, {{0, 0}, {1, 0}, {0, 1}}}, {1, 1, {{0, 0}, {2, 0}, {0, 2}}}, {1, 5, {{2, 0}, {0, 0}}}}};
    Cell top{"top", {}, {}, {call("m", "macro", 10, 20)}, "", false, {}};
    write({{macro, top}, {}});
    expect_success({"top"});
    EXPECT_EQ(polygons("od_nxx").size(), 0u);
    Polygon want;
    want.type = 1;
    want.points = {{10, 20}, {12, 20}, {10, 22}};
    tv::expect_polygons(polygons("ps_nxx"), {want});
}

TEST_F(TrovaskPolygons, BadElementsEndTheRun) {
    struct Case {
        Nor element;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{0, 6, {{0, 0}}}, "trovask: unknown nor element"},
        {{0, 5, {{0, 0}, {0, 0}, {10, 0}}}, "trovask: wire: illegal width"},
        {{0, 5, {{-2, 0}, {0, 0}, {10, 0}}}, "trovask: wire: illegal width"},
        {{0, 5, {{2, 0}, {0, 0}, {10, 0}, {0, 0}}}, "trovask: wire: incr. values are 0"},
        {{0, 5, {{2, 0}, {0, 0}, {10, 0}, {-5, 1}}}, "trovask: wire: too big direction change"},
        {{0, 5, {{2, 0}, {0, 0}, {10, 0}, {5, 0}}}, "trovask: wire: no direction change"},
        {{0, 3, {{0, 0}, {5, 5}}}, "trovask: circle: illegal radius"},
        {{0, 3, {{0, 0}, {5, -1}}}, "trovask: circle: illegal radius"},
        {{0, 3, {{0, 0}, {10, 5}, {90, 0}}}, "trovask: circle: illegal step angle"},
        {{0, 3, {{0, 0}, {5, 0}, {50, 0}}}, "trovask: circle: illegal step angle"},
        {{0, 3, {{0, 0}, {5, 0}, {0.005, 0}}}, "trovask: circle: illegal step angle"},
        {{0, 3, {{0, 0}, {5, 0}, {45, 0}, {10, 10}}}, "trovask: circle: illegal angles"},
        {{0, 3, {{0, 0}, {5, 0}, {45, 0}, {360, 90}}}, "trovask: circle: illegal angles"},
        {{0, 3, {{0, 0}, {5, 0}, {45, 0}, {-10, 90}}}, "trovask: circle: illegal angles"},
        // The header promises more point records than the element has.
        {{0, 4, {{0, 0}}}, "trovask: nor element: too few points"},
        {{0, 3, {{0, 0}}}, "trovask: nor element: too few points"},
        {{0, 1, {{0, 0}, {1, 1}}, 0, 0, 0, 0, 3}, "trovask: nor element: too few points"},
        {{4, 1, {{0, 0}, {1, 0}, {0, 1}}}, "trovask: error: unknown mask name: 4"},
        {{-1, 1, {{0, 0}, {1, 0}, {0, 1}}}, "trovask: error: unknown mask name: -1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        fresh_project();
        write({{{"top", {}, {}, {}, "", false, {c.element}}}, {}});
        expect_error_exit(run({"top"}), c.message);
    }
}

// A turn of exactly 90 degrees is accepted; consecutive elements share the
// stream, each read to its last point.
TEST_F(TrovaskPolygons, WireTurningByARightAngleIsAccepted) {
    const Nor wire{3, 5, {{4, 0}, {0, 0}, {0, 10}, {-10, 0}}};
    const Nor after{3, 1, {{7, 7}, {8, 7}, {7, 8}}};
    write({{{"top", {}, {}, {}, "", false, {wire, after}}}, {}});
    expect_success({"top"});
    Polygon w, a;
    w.type = 5;
    w.points = {{2, 0}, {2, 12}, {-10, 12}, {-10, 8}, {-2, 8}, {-2, 0}};
    a.type = 1;
    a.points = {{7, 7}, {8, 7}, {7, 8}};
    tv::expect_polygons(polygons("cmf_nxx"), {w, a});
}

}  // namespace
