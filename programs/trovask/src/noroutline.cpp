// Outlines of the non-orthogonal elements, shared by the polygon output and
// the discretisation: the rounding to box coordinates, the point arrays,
// the element reader, and the outlines of point lists, rectangles at 45
// degrees and wires.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "trovask.h"

int element_type = 0;
int element_points = 0;
double circle_r_out = 0;
double circle_r_in = 0;
int circle_full = 0;

namespace {

std::unique_ptr<double[]> x_store, y_store;

struct Point {
    double x, y;
};

// The next point record of the element; a stream that ends inside an
// element has lost its points.
Point read_point(DmStreamKey *skey) {
    if (get_record(skey, GEO_NOR_POINT) <= 0) nor_fatal("nor element: too few points");
    return {geo_nor_point.x * samples, geo_nor_point.y * samples};
}

void read_point_list(DmStreamKey *skey, int extra) {
    const int n = element_points;
    if (n < 0) nor_fatal("nor element: too few points");
    if (!read_points_growing(skey, n, extra, samples)) errexit(6, "");
}

// Two opposite corners; the other two lie on the diagonals through them.
void read_rectangle(DmStreamKey *skey, int extra) {
    if (element_points < 2) nor_fatal("nor element: too few points");
    const Point a = read_point(skey), b = read_point(skey);
    skip_points(skey, element_points - 2L);
    reserve_points(4L + extra);
    const double d = ((b.x - a.x) + (b.y - a.y)) / 2;
    point_x[0] = a.x, point_y[0] = a.y;
    point_x[1] = a.x + d, point_y[1] = a.y + d;
    point_x[2] = b.x, point_y[2] = b.y;
    point_x[3] = b.x - d, point_y[3] = b.y - d;
    element_points = 4;
}

// Direction of an increment in [0, 2 pi).
double direction(double ux, double uy) {
    if (ux == 0) {
        if (uy > 0) return half_pi;
        if (uy < 0) return 3 * half_pi;
        nor_fatal("wire: incr. values are 0");
    }
    const double a = std::atan(uy / ux);
    if (ux > 0) return uy < 0 ? a + 4 * half_pi : a;
    return a + 2 * half_pi;
}

// A wire of n segments: the right side from the start to the end in points
// 0 .. n, the left side back from the end to the start in n + 1 .. 2n + 1,
// the corners where the shifted sides of two segments meet.
int read_wire(DmStreamKey *skey, int extra) {
    const long n = element_points - 2L;
    if (n < 1) {
        skip_points(skey, element_points);
        return 0;
    }
    const double h = read_point(skey).x / 2;
    if (!(h > 0)) nor_fatal("wire: illegal width");
    Point s = read_point(skey);
    // The increments first, as they arrive: a count the stream does not
    // hold reserves nothing.
    std::vector<Point> increments;
    increments.reserve(static_cast<std::size_t>(std::min(n, 4096L)));
    for (long i = 1; i <= n; ++i) increments.push_back(read_point(skey));
    reserve_points(2 * n + 2 + extra);
    const long last = 2 * n + 1;
    double prev_a = 0, prev_ux = 0, prev_uy = 0, prev_kr = 0, prev_kl = 0, ox = 0, oy = 0;
    for (long i = 1; i <= n; ++i) {
        const Point u = increments[static_cast<std::size_t>(i - 1)];
        const double a = direction(u.x, u.y);
        ox = h * std::sin(a), oy = h * std::cos(a);
        const Point e = {s.x + u.x, s.y + u.y};
        // Each side as the line ux y - uy x = K through its shifted points.
        const double kr = (e.x + ox) * (s.y - oy) - (e.y - oy) * (s.x + ox);
        const double kl = (e.x - ox) * (s.y + oy) - (e.y + oy) * (s.x - ox);
        if (i == 1) {
            point_x[0] = s.x + ox, point_y[0] = s.y - oy;
            point_x[last] = s.x - ox, point_y[last] = s.y + oy;
        } else {
            const double turn = std::fabs(a - prev_a);
            if (turn > half_pi && turn < 3 * half_pi) nor_fatal("wire: too big direction change");
            const double d = u.x * prev_uy - prev_ux * u.y;
            if (d == 0) nor_fatal("wire: no direction change");
            point_x[i - 1] = (prev_ux * kr - u.x * prev_kr) / d;
            point_y[i - 1] = (prev_uy * kr - u.y * prev_kr) / d;
            point_x[last + 1 - i] = (prev_ux * kl - u.x * prev_kl) / d;
            point_y[last + 1 - i] = (prev_uy * kl - u.y * prev_kl) / d;
        }
        prev_a = a, prev_ux = u.x, prev_uy = u.y, prev_kr = kr, prev_kl = kl;
        s = e;
    }
    point_x[n] = s.x + ox, point_y[n] = s.y - oy;
    point_x[n + 1] = s.x - ox, point_y[n + 1] = s.y + oy;
    element_points = static_cast<int>(2 * n + 2);
    return 1;
}

}  // namespace

long long round_wide(double v) {
    if (!(v == v)) range_exit(range_coordinate);
    // Far outside the int range the exact value no longer matters.
    constexpr double limit = 4e18;
    const double r = v >= 0 ? v + 0.5001 : v - 0.5001;
    if (r >= limit) return static_cast<long long>(limit);
    if (r <= -limit) return -static_cast<long long>(limit);
    return static_cast<long long>(r);
}

int round_coord(double v) {
    return checked_coord(round_wide(v));
}

bool try_grow_point_arrays(long capacity) {
    x_store.reset();
    y_store.reset();
    point_x = point_y = nullptr;
    point_capacity = 0;
    if (capacity < 0 || capacity > INT_MAX) return false;
    x_store.reset(new (std::nothrow) double[capacity]);
    y_store.reset(new (std::nothrow) double[capacity]);
    if (!x_store || !y_store) {
        x_store.reset();
        y_store.reset();
        return false;
    }
    point_capacity = static_cast<int>(capacity);
    point_x = x_store.get();
    point_y = y_store.get();
    return true;
}

void free_point_arrays() { try_grow_point_arrays(0); }

void grow_point_arrays(long capacity) {
    if (!try_grow_point_arrays(capacity)) errexit(6, "");
}

void reserve_points(long needed) {
    if (needed > point_capacity) grow_point_arrays(needed);
}

void nor_fatal(const char *message) {
    std::fprintf(stderr, "%s: %s\n", progname, message);
    abort_run();
}

int read_nor_header(DmStreamKey *skey) {
    if (get_record(skey, GEO_NOR_HEAD) <= 0) return 0;
    current_mask = geo_nor_head.mask_no;
    // A mask outside the process's table has no stream to write to.
    if (current_mask < 0 || current_mask >= mask_count) errexit(7, std::to_string(current_mask).c_str());
    element_type = geo_nor_head.elem_type;
    element_points = geo_nor_head.no_xy;
    return 1;
}

int read_outline(DmStreamKey *skey, int extra) {
    switch (element_type) {
    case GEO_ELEM_POINT_LIST1:
    case GEO_ELEM_POINT_LIST2: read_point_list(skey, extra); return 1;
    case GEO_ELEM_RECT45: read_rectangle(skey, extra); return 1;
    case GEO_ELEM_WIRE: return read_wire(skey, extra);
    default: nor_fatal("unknown nor element");
    }
}

void read_circle_records(DmStreamKey *skey) {
    if (element_points < 2) nor_fatal("nor element: too few points");
    if (!read_points_growing(skey, element_points, 0, 1)) errexit(6, "");
}

bool read_points_growing(DmStreamKey *skey, long count, int extra, int scale) {
    for (long i = 0; i < count; ++i) {
        if (i + extra >= point_capacity) {
            // Doubling, never beyond what the element needs.
            const long want = std::min(std::max(2L * point_capacity, i + extra + 1), count + extra);
            if (!grow_point_arrays_keeping(want)) return false;
        }
        if (get_record(skey, GEO_NOR_POINT) <= 0) nor_fatal("nor element: too few points");
        point_x[i] = geo_nor_point.x * scale, point_y[i] = geo_nor_point.y * scale;
    }
    return count + extra <= point_capacity || grow_point_arrays_keeping(count + extra);
}

bool grow_point_arrays_keeping(long capacity) {
    if (capacity <= point_capacity) return true;
    if (capacity > INT_MAX) return false;
    std::unique_ptr<double[]> x(new (std::nothrow) double[capacity]);
    std::unique_ptr<double[]> y(new (std::nothrow) double[capacity]);
    if (!x || !y) return false;
    std::copy(point_x, point_x + point_capacity, x.get());
    std::copy(point_y, point_y + point_capacity, y.get());
    x_store = std::move(x), y_store = std::move(y);
    point_x = x_store.get(), point_y = y_store.get();
    point_capacity = static_cast<int>(capacity);
    return true;
}

void skip_points(DmStreamKey *skey, long count) {
    for (long i = 0; i < count; ++i)
        if (get_record(skey, GEO_NOR_POINT) <= 0) nor_fatal("nor element: too few points");
}
