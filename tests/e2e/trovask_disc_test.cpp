// End-to-end tests of the discretisation (-d): every kind of non-orthogonal
// element turned into boxes on the sample grid, checked record by record
// against boxes worked out by hand from the element's outline walk or its
// columns; and two properties over random elements: the boxes of an element
// never overlap and cover exactly the grid cells inside its shape, up to a
// margin around the boundary.
#include <cmath>
#include <random>

#include "trovask_support.h"

namespace {

using gen::call;
using gen::Cell;
using gen::Nor;
using tv::Rec;

const double pi = 3.14159265358979323846;

class TrovaskDisc : public tv::Expander {
protected:
    void expect_success(const std::vector<std::string> &args) {
        const ts::ChildResult r = run(args);
        EXPECT_EQ(r.exit_code(), 0);
        EXPECT_EQ(r.err, "");
    }
    // Runs trovask with args on a top cell holding the elements and returns
    // the boxes of the mask's stream in the order written.
    std::vector<Rec> convert(const std::vector<Nor> &elements, const std::vector<std::string> &args,
                             int mask) {
        fresh_project();
        write({{{"top", {}, {}, {}, "", false, elements}}, {}});
        std::vector<std::string> all = args;
        all.push_back("top");
        expect_success(all);
        expect_info2_matches_streams();
        return boxes(std::string(tv::mask_names[mask]) + "_bxx");
    }
};

// One element and the boxes it must give: polygons walked edge by edge into
// crossings per unit row and written as runs of equal spans, pass by pass;
// circles column by column.
TEST_F(TrovaskDisc, ElementsGiveTheirHandComputedBoxes) {
    struct Case {
        const char *what;
        Nor element;
        std::vector<std::string> args;
        std::vector<Rec> want;
    };
    const std::vector<Case> cases = {
        // Ties between the two steps go on as the step before (the first
        // one steps in y), so each edge moves two columns every two rows:
        // no two rows have equal spans.
        {"square at 45 degrees",
         {0, 4, {{0, 0}, {10, 0}}},
         {"-d1"},
         {{5, 6, -5, -4, 0},
          {3, 6, -4, -3, 0},
          {3, 8, -3, -2, 0},
          {1, 8, -2, -1, 0},
          {1, 10, -1, 0, 0},
          {0, 9, 0, 1, 0},
          {2, 9, 1, 2, 0},
          {2, 7, 2, 3, 0},
          {4, 7, 3, 4, 0},
          {4, 5, 4, 5, 0}}},
        // The first pass writes the base and the left arm, the second the
        // right arm; four samples scale the points and make the step 2.5
        // of the element's repetition 10.
        {"U-shaped polygon, four samples, repeated",
         {1, 2, {{0, 0}, {9, 0}, {9, 6}, {6, 6}, {6, 3}, {3, 3}, {3, 6}, {0, 6}}, 1, 0, 2.5, 0},
         {"-d4"},
         {{0, 36, 0, 12, 0},
          {10, 46, 0, 12, 0},
          {0, 12, 12, 24, 0},
          {10, 22, 12, 24, 0},
          {24, 36, 12, 24, 0},
          {34, 46, 12, 24, 0}}},
        // The hypotenuse crosses the rows at x 5.25, 3.75, 2.25, 0.75; the
        // repetition step -4.6 rounds away from zero to -5.
        {"triangle, repeated downwards",
         {1, 1, {{0, 0}, {6, 0}, {0, 4}}, 0, 1, 0, -4.6},
         {"-d1"},
         {{0, 5, 0, 1, 0},
          {0, 5, -5, -4, 0},
          {0, 4, 1, 2, 0},
          {0, 4, -4, -3, 0},
          {0, 2, 2, 3, 0},
          {0, 2, -3, -2, 0},
          {0, 1, 3, 4, 0},
          {0, 1, -2, -1, 0}}},
        // Width 2 (4 samples): the outline runs from (0, -2) along the
        // right side to (22, 12) and back along the left side; its mitred
        // corner lies at (22, -2) and (18, 2).
        {"L-shaped wire, two samples",
         {3, 5, {{2, 0}, {0, 0}, {10, 0}, {0, 6}}},
         {"-d2"},
         {{0, 22, -2, 2, 0}, {18, 22, 2, 12, 0}}},
        // Radius 5 around (20, 10): ten columns one sample wide, each from
        // round(cy - h) to round(cy + h) with h = sqrt(25 - t*t) at the
        // column's centre t; equal columns stay apart. A step value, even
        // one the polygon output rejects, is not used.
        {"full circle",
         {2, 3, {{20, 10}, {5, 0}, {90, 0}}},
         {"-d1"},
         {{15, 16, 8, 12, 0},
          {16, 17, 6, 14, 0},
          {17, 18, 6, 14, 0},
          {18, 19, 5, 15, 0},
          {19, 20, 5, 15, 0},
          {20, 21, 5, 15, 0},
          {21, 22, 5, 15, 0},
          {22, 23, 6, 14, 0},
          {23, 24, 6, 14, 0},
          {24, 25, 8, 12, 0}}},
        // Inner radius 3: the columns over the hole get two boxes, the
        // lower first; angles 0 and 360 are a full ring.
        {"ring",
         {2, 3, {{20, 10}, {5, 3}, {11.25, 0}, {0, 360}}},
         {"-d1"},
         {{15, 16, 8, 12, 0},
          {16, 17, 6, 14, 0},
          {17, 18, 6, 8, 0},
          {17, 18, 12, 14, 0},
          {18, 19, 5, 7, 0},
          {18, 19, 13, 15, 0},
          {19, 20, 5, 7, 0},
          {19, 20, 13, 15, 0},
          {20, 21, 5, 7, 0},
          {20, 21, 13, 15, 0},
          {21, 22, 5, 7, 0},
          {21, 22, 13, 15, 0},
          {22, 23, 6, 8, 0},
          {22, 23, 12, 14, 0},
          {23, 24, 6, 14, 0},
          {24, 25, 8, 12, 0}}},
        // From 0 (given as 360) to 90 degrees: the columns start at the
        // centre and stand on the radial line at 0 degrees.
        {"quarter sector",
         {0, 3, {{0, 0}, {5, 0}, {45, 0}, {360, 90}}},
         {"-d1"},
         {{0, 1, 0, 5, 0}, {1, 2, 0, 5, 0}, {2, 3, 0, 4, 0}, {3, 4, 0, 4, 0}, {4, 5, 0, 2, 0}}},
        // From 65 through 180 and 0 to 25 degrees: the column at t = 0.5
        // passes the left-out wedge, which leaves a gap between the radial
        // lines at 25 and 65 degrees (y 0.23 to 1.07); the columns at 1.5
        // and 2.5 end at the line at 25 degrees.
        {"sector leaving out a wedge within one quadrant",
         {0, 3, {{0, 0}, {3, 0}, {11.25, 0}, {65, 25}}},
         {"-d1"},
         {{-3, -2, -2, 2, 0},
          {-2, -1, -3, 3, 0},
          {-1, 0, -3, 3, 0},
          {0, 1, -3, 0, 0},
          {0, 1, 1, 3, 0},
          {1, 2, -3, 1, 0},
          {2, 3, -2, 1, 0}}},
        // A circle's repetition offset is added before the rounding: the
        // column from -0.7 to 0.3 shifted by 0.3 becomes 0 to 1, not -1 to 0.
        {"circle repeated by a fraction",
         {0, 3, {{0.3, 0}, {1, 0}}, 1, 0, 0.3, 0},
         {"-d1"},
         {{-1, 0, -1, 1, 0}, {0, 1, -1, 1, 0}, {0, 1, -1, 1, 0}, {1, 2, -1, 1, 0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(convert({c.element}, c.args, c.element.mask), c.want);
        EXPECT_FALSE(has_stream(std::string(tv::mask_names[c.element.mask]) + "_nxx"));
    }
}

// Elements without area write no box and leave the stream in step: the
// element after them is still converted.
TEST_F(TrovaskDisc, ElementsWithoutAreaWriteNoBox) {
    struct Case {
        const char *what;
        Nor element;
    };
    const std::vector<Case> cases = {
        {"two points", {0, 1, {{0, 0}, {10, 10}}}},
        {"no points", {0, 2, {}}},
        {"flat after rounding", {0, 1, {{0, 0}, {5, 0.2}, {10, -0.3}}}},
        {"wire without segments", {0, 5, {{2, 0}, {0, 0}}}},
        // The slit's two vertical edges cross rows 2 and 3 at one x and
        // cancel there; only the square below it remains.
        {"square with a slit", {0, 1, {{0, 0}, {4, 0}, {4, 2}, {2, 2}, {2, 4}, {2, 2}, {0, 2}}}},
    };
    const Nor after{0, 1, {{50, 0}, {52, 0}, {52, 2}, {50, 2}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Rec> want = {{50, 52, 0, 2, 0}};
        if (std::string(c.what) == "square with a slit") want.insert(want.begin(), Rec{0, 4, 0, 2, 0});
        EXPECT_EQ(convert({c.element, after}, {"-d1"}, 0), want);
    }
}

// The boxes of an element go through every placement of its cell, with the
// placement's transform and masks, and are counted in "info2".
TEST_F(TrovaskDisc, BoxesGoThroughPlacementsAndTheirMasks) {
    const Cell leaf{"leaf", {}, {}, {}, "", false, {{1, 1, {{0, 0}, {6, 0}, {0, 4}}}}};
    const Cell macro{"macro", {}, {}, {call("l", "leaf")}, "1 od", false, {{0, 4, {{0, 0}, {2, 0}}}}};
    const Cell top{"top", {}, {}, {call("a", "leaf", 100, 0), call("b", "leaf", 0, 100, 1), call("m", "macro", 0, -50)},
                   "", false, {}};
    write({{leaf, macro, top}, {}});
    expect_success({"-d1", "top"});
    // The triangle's rows [0,5] [0,4] [0,2] [0,1] at (100, 0), then turned
    // by a quarter at (0, 100): (x, y) -> (-y, x + 100). The macro cell
    // contributes only on od: its triangle on ps is dropped there.
    EXPECT_EQ(boxes("ps_bxx"), (std::vector<Rec>{{100, 105, 0, 1, 0},
                                                 {-1, 0, 100, 105, 0},
                                                 {100, 104, 1, 2, 0},
                                                 {-2, -1, 100, 104, 0},
                                                 {100, 102, 2, 3, 0},
                                                 {-3, -2, 100, 102, 0},
                                                 {100, 101, 3, 4, 0},
                                                 {-4, -3, 100, 101, 0}}));
    EXPECT_EQ(boxes("od_bxx"), (std::vector<Rec>{{1, 2, -51, -50, 0}, {0, 1, -50, -49, 0}}));
    expect_info2_matches_streams();
}

TEST_F(TrovaskDisc, BadElementsEndTheRun) {
    struct Case {
        Nor element;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{0, 7, {{0, 0}}}, "trovask: unknown nor element"},
        {{0, 5, {{0, 0}, {0, 0}, {10, 0}}}, "trovask: wire: illegal width"},
        {{0, 5, {{2, 0}, {0, 0}, {10, 0}, {-5, 1}}}, "trovask: wire: too big direction change"},
        {{0, 3, {{0, 0}, {5, 5}}}, "trovask: circle: illegal radius"},
        {{0, 3, {{0, 0}, {5, 0}, {45, 0}, {10, 10}}}, "trovask: circle: illegal angles"},
        {{0, 3, {{0, 0}, {5, 0}, {45, 0}, {0, 361}}}, "trovask: circle: illegal angles"},
        {{0, 3, {{0, 0}, {5, 0}, {45, 0}, {-1, 90}}}, "trovask: circle: illegal angles"},
        {{0, 3, {{0, 0}}}, "trovask: nor element: too few points"},
        {{0, 1, {{0, 0}, {1, 1}}, 0, 0, 0, 0, 3}, "trovask: nor element: too few points"},
        {{9, 1, {{0, 0}, {1, 0}, {0, 1}}}, "trovask: error: unknown mask name: 9"},
        // A coordinate beyond the 32-bit range ends the run instead of
        // wrapping: a point times ten samples, a repetition that runs off.
        {{0, 1, {{0, 0}, {300000000, 0}, {0, 1}}}, "trovask: error: coordinate out of range in cell \"top\""},
        {{0, 1, {{0, 0}, {1, 0}, {0, 1}}, 3, 0, 100000000, 0}, "trovask: error: coordinate out of range in cell \"top\""},
        {{0, 3, {{0, 0}, {300000000, 0}}}, "trovask: error: coordinate out of range in cell \"top\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        fresh_project();
        write({{{"top", {}, {}, {}, "", false, {c.element}}}, {}});
        // A small cell box, so that only the element's own coordinates
        // leave the range.
        ts::CellWriter(proj.path(), "layout", "top").open("info").put(ts::info(0, 10, 0, 10));
        expect_error_exit(run({"-d10", "top"}), c.message);
    }
}

// ------------------------------------------------------------ properties

// The grid cells covered by boxes, each counted once per box.
using Coverage = std::map<std::pair<int, int>, int>;

Coverage coverage(const std::vector<Rec> &boxes) {
    Coverage c;
    for (const Rec &b : boxes)
        for (int x = b[0]; x < b[1]; ++x)
            for (int y = b[2]; y < b[3]; ++y) ++c[{x, y}];
    return c;
}

double segment_distance(double px, double py, double ax, double ay, double bx, double by) {
    const double vx = bx - ax, vy = by - ay;
    const double len = vx * vx + vy * vy;
    double t = len > 0 ? ((px - ax) * vx + (py - ay) * vy) / len : 0;
    t = std::max(0.0, std::min(1.0, t));
    return std::hypot(px - ax - t * vx, py - ay - t * vy);
}

// Checks every grid cell of the area: no cell is covered twice, and a cell
// whose centre lies farther than the margin from the shape's boundary is
// covered exactly when the centre is inside. The grid's rounding, the walk
// along an edge and the columns move the boundary by less than one unit.
template <class Inside, class Distance>
void expect_covers(const std::vector<Rec> &boxes, int xl, int xr, int yb, int yt, Inside inside, Distance distance,
                   const std::string &what) {
    const double margin = 1.0;
    const Coverage cov = coverage(boxes);
    int wrong = 0;
    for (const auto &[cell, n] : cov)
        if (n > 1 && wrong++ < 5) ADD_FAILURE() << what << ": cell " << cell.first << "," << cell.second << " covered " << n << " times";
    for (int x = xl; x < xr; ++x)
        for (int y = yb; y < yt; ++y) {
            const double px = x + 0.5, py = y + 0.5;
            if (distance(px, py) <= margin) continue;
            const bool in = inside(px, py), covered = cov.count({x, y}) > 0;
            if (in != covered && wrong++ < 5)
                ADD_FAILURE() << what << ": cell " << x << "," << y << (in ? " inside but not covered" : " covered but outside");
        }
    EXPECT_EQ(wrong, 0) << what;
}

// Random polygons (self-intersecting ones too, filled even-odd like the
// rows' crossings), each in its own stretch of x so that one run converts
// them all and the boxes of each are told apart by their x.
TEST_F(TrovaskDisc, RandomPolygonsCoverTheirOutline) {
    std::mt19937 rng(20240611);
    std::uniform_real_distribution<double> coord(0, 40);
    std::uniform_int_distribution<int> count(3, 9);
    const int polygons = 80, stride = 100;
    std::vector<Nor> elements;
    for (int k = 0; k < polygons; ++k) {
        Nor n{0, 1 + k % 2, {}};
        for (int i = count(rng); i > 0; --i) n.points.push_back({k * stride + coord(rng), coord(rng)});
        elements.push_back(n);
    }
    for (int samples : {1, 2}) {
        const std::vector<Rec> all = convert(elements, {"-d" + std::to_string(samples)}, 0);
        std::vector<std::vector<Rec>> per(polygons);
        for (const Rec &b : all) per.at(b[0] / (stride * samples)).push_back(b);
        for (int k = 0; k < polygons; ++k) {
            std::vector<std::array<double, 2>> p = elements[k].points;
            for (auto &xy : p) xy[0] *= samples, xy[1] *= samples;
            const auto inside = [&](double x, double y) {
                bool in = false;
                for (std::size_t i = 0, j = p.size() - 1; i < p.size(); j = i++)
                    if ((p[i][1] > y) != (p[j][1] > y) &&
                        x < p[j][0] + (y - p[j][1]) * (p[i][0] - p[j][0]) / (p[i][1] - p[j][1]))
                        in = !in;
                return in;
            };
            const auto distance = [&](double x, double y) {
                double d = 1e300;
                for (std::size_t i = 0, j = p.size() - 1; i < p.size(); j = i++)
                    d = std::min(d, segment_distance(x, y, p[j][0], p[j][1], p[i][0], p[i][1]));
                return d;
            };
            const int x0 = k * stride * samples;
            expect_covers(per[k], x0 - 5, x0 + 45 * samples, -5, 45 * samples, inside, distance,
                          "samples " + std::to_string(samples) + " polygon " + std::to_string(k));
        }
    }
}

// Random circles, rings, sectors and ring sectors, through 0 degrees and
// not, each in its own stretch of x.
TEST_F(TrovaskDisc, RandomCirclesCoverTheirShape) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> unit(0, 1);
    const int shapes = 120, stride = 100;
    struct Shape {
        double cx, cy, r_out, r_in, start, stop;
        bool full;
    };
    std::vector<Shape> want;
    std::vector<Nor> elements;
    for (int k = 0; k < shapes; ++k) {
        Shape s;
        s.cx = k * stride + 40 + unit(rng), s.cy = 40 + unit(rng);
        s.r_out = 3 + 25 * unit(rng);
        s.r_in = k % 3 == 0 ? 0 : (0.1 + 0.8 * unit(rng)) * s.r_out;
        s.full = k % 5 == 0;
        // Arcs at random, from 0, to 360, over one quadrant, and arcs that
        // leave out a wedge within one quadrant or across an axis.
        const int quadrant = (k / 6) % 4;
        s.start = std::floor(360 * unit(rng)), s.stop = std::floor(360 * unit(rng));
        if (s.stop == s.start) s.stop = std::fmod(s.start + 90, 360);
        switch (k % 6) {
        case 1: s.start = 0; break;
        case 2: s.stop = 360; break;
        case 3: s.start = 90 * quadrant, s.stop = s.start + 90; break;
        case 4:
            s.stop = 90 * quadrant + 5 + std::floor(40 * unit(rng));
            s.start = s.stop + 5 + std::floor(30 * unit(rng));
            break;
        case 5:
            s.stop = std::fmod(90 * quadrant + 360 - 5 - std::floor(40 * unit(rng)), 360);
            s.start = std::fmod(90 * quadrant + 5 + std::floor(40 * unit(rng)), 360);
            break;
        }
        Nor n{0, 3, {{s.cx, s.cy}, {s.r_out, s.r_in}}};
        if (!s.full) n.points.insert(n.points.end(), {{11.25, 0}, {s.start, s.stop}});
        elements.push_back(n);
        want.push_back(s);
    }
    const std::vector<Rec> all = convert(elements, {"-d1"}, 0);
    std::vector<std::vector<Rec>> per(shapes);
    for (const Rec &b : all) per.at(b[0] / stride).push_back(b);
    for (int k = 0; k < shapes; ++k) {
        const Shape &s = want[k];
        const auto angle_in = [&](double x, double y) {
            if (s.full) return true;
            double a = std::atan2(y - s.cy, x - s.cx) * 180 / pi;
            if (a < 0) a += 360;
            return s.start < s.stop ? s.start <= a && a <= s.stop : a >= s.start || a <= s.stop;
        };
        const auto inside = [&](double x, double y) {
            const double d = std::hypot(x - s.cx, y - s.cy);
            return d <= s.r_out && d >= s.r_in && angle_in(x, y);
        };
        const auto distance = [&](double x, double y) {
            const double d = std::hypot(x - s.cx, y - s.cy);
            double m = std::fabs(d - s.r_out);
            if (s.r_in > 0) m = std::min(m, std::fabs(d - s.r_in));
            if (!s.full)
                for (double a : {s.start, s.stop}) {
                    const double ex = s.cx + s.r_out * std::cos(a * pi / 180), ey = s.cy + s.r_out * std::sin(a * pi / 180);
                    m = std::min(m, segment_distance(x, y, s.cx, s.cy, ex, ey));
                }
            return m;
        };
        const int x0 = k * stride;
        const std::string what = "shape " + std::to_string(k) + " (centre " + std::to_string(s.cx) + " " +
                                 std::to_string(s.cy) + ", radii " + std::to_string(s.r_out) + " " +
                                 std::to_string(s.r_in) + (s.full ? ", full)" : ", from " + std::to_string(s.start) +
                                                                                     " to " + std::to_string(s.stop) + ")");
        expect_covers(per[k], x0, x0 + stride, 0, 80, inside, distance, what);
    }
}

}  // namespace
