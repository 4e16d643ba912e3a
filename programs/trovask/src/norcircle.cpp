// The polygon of a circle, ring or sector for the polygon output: the step
// angle from the element's step value, the arc from its angles, and the
// outline on a grid of the step anchored on a multiple of 90 degrees.
#include <cmath>

#include "trovask.h"

namespace {

// The step angle of a step value: a multiple of 8 from 8 on counts the
// segments of the whole circle, any other value is an angle; more than 8
// segments are cut down to a multiple of 8.
double step_angle(double v) {
    double segments;
    if (v >= 8) {
        const double whole = std::trunc(v);
        segments = std::fmod(whole, 8) == 0 ? whole : std::trunc(360 / v);
    } else {
        segments = v == 0 ? 32000 : std::trunc(360 / v);
    }
    if (segments > 8) return 360 / (segments - std::fmod(segments, 8));
    return v;
}

struct Outline {
    double cx, cy;
    int n = 0;
    void add(double x, double y) {
        point_x[n] = x, point_y[n] = y;
        ++n;
    }
    void add_at(double degrees, double radius) {
        add(cx + radius * std::cos(degrees * deg_to_rad), cy + radius * std::sin(degrees * deg_to_rad));
    }
};

// The outer circle counter-clockwise from angle 0; a ring returns over a
// bridge at angle 0 and runs the inner circle clockwise.
void full_circle(Outline &o, double r_out, double r_in, double step) {
    long estimate = static_cast<long>(360 / step);
    if (r_in > 0) estimate = 2 * estimate + 2;
    // The margin also holds the centre kept after the last point.
    reserve_points(estimate + 4);
    o.add(o.cx + r_out, o.cy);
    for (long i = 1; i * step < 359.995; ++i) o.add_at(i * step, r_out);
    if (r_in > 0) {
        o.add(o.cx + r_out, o.cy);
        o.add(o.cx + r_in, o.cy);
        for (long i = 1; 360 - i * step > 0.005; ++i) o.add_at(360 - i * step, r_in);
        o.add(o.cx + r_in, o.cy);
    }
}

// An arc from start (possibly below 0 when it wraps through 0) to stop;
// between the two ends the points lie on a grid of the step anchored on a
// multiple of 90 degrees, walked by adding (and, back along the inner
// circle, subtracting) the step.
void arc(Outline &o, double r_out, double r_in, double step, double start, double stop) {
    const double extent = stop - start;
    double g = 270;
    while (g > start) g -= 90;
    while (g <= start) g += step;
    const double e = g - start;
    long m = static_cast<long>((extent - e) / step);
    if (extent > e + m * step) ++m;
    long estimate = m + 2;
    if (r_in > 0)
        estimate *= 2;
    else if (extent != 180)
        ++estimate;
    reserve_points(estimate + 4);

    o.add_at(start, r_out);
    for (; g < stop - 0.005; g += step) o.add_at(g, r_out);
    o.add_at(stop, r_out);
    if (r_in > 0) {
        o.add_at(stop, r_in);
        for (g -= step; g > start + 0.005; g -= step) o.add_at(g, r_in);
        o.add_at(start, r_in);
    } else if (extent != 180) {
        o.add(o.cx, o.cy);  // a sector closes through its centre; a half disc needs no point for it
    }
}

}  // namespace

void build_circle_outline(double *start_out, double *stop_out) {
    const int records = element_points;
    Outline o;
    o.cx = point_x[0], o.cy = point_y[0];
    const double r_out = point_x[1], r_in = point_y[1];
    if (!(0 <= r_in && r_in < r_out)) nor_fatal("circle: illegal radius");
    const double step = records > 2 ? step_angle(point_x[2]) : 11.25;
    if (!(step >= 0.01 && step <= 45)) nor_fatal("circle: illegal step angle");

    bool full = records <= 3;
    double start = 0, stop = 0, from = 0;
    if (!full) {
        start = point_x[3], stop = point_y[3];
        if (stop == 0) stop = 360;
        if (!(0 <= start && start < 360 && 0 < stop && stop <= 360 && start != stop))
            nor_fatal("circle: illegal angles");
        from = start > stop ? start - 360 : start;
        full = stop - from == 360;
    }
    circle_r_out = r_out, circle_r_in = r_in, circle_full = full;
    *start_out = full ? 0 : start;
    *stop_out = full ? 0 : stop;

    if (full)
        full_circle(o, r_out, r_in, step);
    else
        arc(o, r_out, r_in, step, from, stop);
    element_points = o.n;
    point_x[o.n] = o.cx, point_y[o.n] = o.cy;
}
