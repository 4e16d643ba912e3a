// Non-orthogonal elements of the current cell turned into boxes on the
// sample grid (-d): point lists, rectangles at 45 degrees and wires are
// scan-converted row by row from their outlines, circles, rings and sectors
// are cut into columns one sample wide. Every box goes, with the element's
// own repetition, through the cell's placements by exp_box.
#include <cstdlib>
#include <cmath>
#include <cstdint>
#include <new>
#include <vector>

#include "trovask.h"

namespace {

// The element being scan-converted: its rounded repetition steps and
// counts and its range of unit rows ylo .. yhi - 1.
int rdx = 0, rdy = 0;
int rep_nx = 0, rep_ny = 0;
int ylo = 0, yhi = 0;

// The row table: per unit row a list of crossings sorted by x. The nodes of
// one polygon come from one pool sized before its edges are walked, so that
// an outline too large to convert ends the run before anything is built.
struct Crossing {
    int x;
    std::int32_t next;
};
constexpr std::int32_t no_node = -1;
std::vector<std::int32_t> row_heads;
std::vector<Crossing> crossings;

// Walks one edge from its first rounded end point to the row of its second
// and leaves one crossing in every unit row between them.
void walk_edge(double xa, double ya, double xb, double yb) {
    const int x0 = round_coord(xa), y0 = round_coord(ya);
    const int x1 = round_coord(xb), y1 = round_coord(yb);
    const int sy = (y1 > y0) - (y1 < y0);
    if (sy == 0) return;
    const int sx = (x1 > x0) - (x1 < x0);
    // Deviations of the unrounded line from the two candidate steps: e1 for
    // a step in y, e2 for a step in x.
    double e1 = 0, e2 = 0, f = 0;
    if (sx != 0) {
        const double a = (yb - ya) / (xb - xa);
        const double c = ya - a * xa;
        e1 = a * x0 + c - (y0 + sy);
        e2 = a * (x0 + sx) + c - y0;
        f = a * sx;
    }
    long long x = x0;
    int y = y0;
    bool stepped_x = false;  // so a tie before the first step is a step in y
    while (y != y1) {
        check_signal();  // a long edge is walked without a record
        const double d1 = std::fabs(e1), d2 = std::fabs(e2);
        if (d1 > d2 || (d1 == d2 && stepped_x)) {
            x += sx;
            e1 += f, e2 += f;
            stepped_x = true;
        } else {
            insert_crossing(checked_coord(x), sy > 0 ? y : y - 1);
            y += sy;
            e1 -= sy, e2 -= sy;
            stepped_x = false;
        }
    }
}

// Takes the first pair of crossings off every row, pass after pass, and
// writes each run of consecutive rows with equal pairs as one box. A lone
// crossing left in a row (an outline that is not closed) is dropped.
void write_spans() {
    const long long rows = static_cast<long long>(row_heads.size());
    bool more = true;
    while (more) {
        more = false;
        bool open = false;
        int run_xl = 0, run_xr = 0;
        long long run_start = 0;
        for (long long k = 0; k < rows; ++k) {
            check_signal();  // rows without crossings write nothing
            std::int32_t &head = row_heads[k];
            const std::int32_t second = head == no_node ? no_node : crossings[head].next;
            if (second == no_node) {
                head = no_node;
                if (open) put_box_array(run_xl, run_xr, static_cast<int>(ylo + run_start), static_cast<int>(ylo + k));
                open = false;
                continue;
            }
            const int xl = crossings[head].x, xr = crossings[second].x;
            head = crossings[second].next;
            if (head != no_node) more = true;
            if (open && xl == run_xl && xr == run_xr) continue;
            if (open) put_box_array(run_xl, run_xr, static_cast<int>(ylo + run_start), static_cast<int>(ylo + k));
            open = true;
            run_xl = xl, run_xr = xr, run_start = k;
        }
        if (open) put_box_array(run_xl, run_xr, static_cast<int>(ylo + run_start), yhi);
    }
}

// The closing point and the row range of the outline in the point arrays.
void close_outline() {
    const int n = element_points;
    point_x[n] = point_x[0], point_y[n] = point_y[0];
    double lo = point_y[0], hi = point_y[0];
    for (int i = 1; i < n; ++i) {
        if (point_y[i] < lo) lo = point_y[i];
        if (point_y[i] > hi) hi = point_y[i];
    }
    ylo = round_coord(lo);
    yhi = round_coord(hi);
}

}  // namespace

void disc_nor_elements() {
    DmStreamKey *skey = open_stream(current_cell_key, "nor", "r");
    while (read_nor_header(skey)) {
        const int nx = geo_nor_head.nx, ny = geo_nor_head.ny;
        const double dx = geo_nor_head.dx * samples, dy = geo_nor_head.dy * samples;
        if (element_type == 3) {
            read_circle_records(skey);
            disc_circle(dx, dy, nx, ny);
            continue;
        }
        // A wire without segments has no outline, a point list of fewer
        // than three points no area: neither gives a box.
        if (!read_outline(skey, 1)) continue;
        if (element_points < 3) continue;
        close_outline();
        // A step is rounded only when it is used.
        rdx = nx > 0 ? round_coord(dx) : 0;
        rdy = ny > 0 ? round_coord(dy) : 0;
        rep_nx = nx, rep_ny = ny;
        scan_convert_polygon();
    }
    close_stream(skey);
}

void scan_convert_polygon() {
    const int n = element_points;
    // Every edge leaves one crossing per row it spans: the sizes of the
    // row table and of the node pool are known before the walk.
    const long long rows = static_cast<long long>(yhi) - ylo;
    long long total = 0;
    for (int j = 0; j < n; ++j)
        total += std::llabs(static_cast<long long>(round_coord(point_y[j + 1])) - round_coord(point_y[j]));
    if (rows > INT32_MAX || total > INT32_MAX) errexit(6, "");
    try {
        row_heads.assign(static_cast<std::size_t>(rows), no_node);
        crossings.clear();
        crossings.reserve(static_cast<std::size_t>(total));
    } catch (const std::bad_alloc &) {
        errexit(6, "");
    }
    for (int j = 0; j < n; ++j) walk_edge(point_x[j], point_y[j], point_x[j + 1], point_y[j + 1]);
    write_spans();
    std::vector<std::int32_t>().swap(row_heads);
    std::vector<Crossing>().swap(crossings);
}

void insert_crossing(int x, int row) {
    std::int32_t *link = &row_heads[static_cast<std::size_t>(static_cast<long long>(row) - ylo)];
    while (*link != no_node && crossings[*link].x < x) link = &crossings[*link].next;
    if (*link != no_node && crossings[*link].x == x) {
        // Two crossings at one x cancel: the row gets no empty span there.
        *link = crossings[*link].next;
        return;
    }
    crossings.push_back({x, *link});  // within the reserved pool: no reallocation
    *link = static_cast<std::int32_t>(crossings.size() - 1);
}

void put_box_array(int xl, int xr, int yb, int yt) {
    if (rep_nx < 0 || rep_ny < 0) return;  // a negative count gives no element
    for (long long i = 0; i <= rep_nx; ++i) {
        const int bxl = checked_coord(xl + i * rdx), bxr = checked_coord(xr + i * rdx);
        for (long long j = 0; j <= rep_ny; ++j) {
            check_signal();  // the placements may write nothing of a long array
            exp_box(bxl, bxr, checked_coord(yb + j * rdy), checked_coord(yt + j * rdy));
        }
    }
}

namespace {

// One column of a circle element: its x span, its y extent and up to two
// gaps in it, the lower first.
struct Column {
    double left, right;
    double bottom, top;
    int gaps = 0;
    double gap_bottom[2] = {0, 0}, gap_top[2] = {0, 0};
    void add_gap(double lo, double hi) {
        gap_bottom[gaps] = lo, gap_top[gaps] = hi;
        ++gaps;
    }
};

void write_column(const Column &c, double dx, double dy, int nx, int ny) {
    if (nx < 0 || ny < 0) return;  // a negative count gives no element
    for (long long i = 0; i <= nx; ++i) {
        const long long xl = round_wide(c.left + i * dx), xr = round_wide(c.right + i * dx);
        for (long long j = 0; j <= ny; ++j) {
            check_signal();  // the placements may write nothing of a long array
            const auto put = [&](double lo, double hi) {
                const long long yb = round_wide(lo + j * dy), yt = round_wide(hi + j * dy);
                if (yb < yt) exp_box(checked_coord(xl), checked_coord(xr), checked_coord(yb), checked_coord(yt));
            };
            double lo = c.bottom;
            for (int g = 0; g < c.gaps; ++g) {
                put(lo, c.gap_bottom[g]);
                lo = c.gap_top[g];
            }
            put(lo, c.top);
        }
    }
}

}  // namespace

void disc_circle(double dx, double dy, int nx, int ny) {
    const double cx = point_x[0] * samples, cy = point_y[0] * samples;
    const double R = point_x[1] * samples, r = point_y[1] * samples;
    if (!(0 <= r && r < R)) nor_fatal("circle: illegal radius");

    // The step value of a third record is not used here.
    double start = 0, stop = 360;
    bool full = true;
    if (element_points >= 4) {
        start = point_x[3], stop = point_y[3];
        if (start == 360) start = 0;
        if (stop == 0) stop = 360;
        if (!(0 <= start && start <= 360 && 0 <= stop && stop <= 360 && start != stop))
            nor_fatal("circle: illegal angles");
        full = start == 0 && stop == 360;
    }
    const double s = start * deg_to_rad, e = stop * deg_to_rad;
    const bool wraps = s > e;
    const auto in = [&](double a) { return wraps ? a <= e || a >= s : s <= a && a <= e; };
    const bool ring = r != 0;
    const double rcs = r * std::cos(s), rce = r * std::cos(e);

    // The horizontal extent relative to the centre.
    double xlo = -R, xhi = R;
    if (!full) {
        const double cs = R * std::cos(s), ce = R * std::cos(e);
        xlo = cs < ce ? cs : ce;
        xhi = cs < ce ? ce : cs;
        if ((start <= 180 && 180 <= stop) || (start > stop && (start <= 180 || stop >= 180))) xlo = -R;
        if (start == 0 || stop == 360 || start > stop) xhi = R;
        if (ring) {
            for (const double v : {rcs, rce}) {
                if (v < xlo)
                    xlo = v;
                else if (v > xhi)
                    xhi = v;
            }
        } else {
            // A sector has the centre as a corner.
            if ((start >= 270 && (stop > start || stop <= 90)) || (start <= 90 && start < stop && stop <= 90))
                xlo = 0;
            if (90 <= start && start < stop && stop <= 270) xhi = 0;
        }
    }

    const double tan_s = std::tan(s), tan_e = std::tan(e);
    // The middle of the excluded wedge, from stop counter-clockwise to start.
    double wedge_mid = (stop + (start > stop ? start - stop : start - stop + 360) / 2) * deg_to_rad;
    if (wedge_mid >= 4 * half_pi) wedge_mid -= 4 * half_pi;
    double left = cx + xlo;
    for (double t = 0.5 - R; t < xhi; t += 1) {
        if (t < xlo) continue;
        Column c;
        c.left = left;
        c.right = cx + t + 0.5;
        left = c.right;
        const double h = std::sqrt(R * R - t * t);
        const bool in_hole = ring && -r < t && t < r;
        const double hi = in_hole ? std::sqrt(r * r - t * t) : 0;
        const double ls = cy + t * tan_s, le = cy + t * tan_e;
        const auto hole = [&] { c.add_gap(cy - hi, cy + hi); };

        if (full) {
            c.top = cy + h, c.bottom = cy - h;
            if (in_hole) hole();
            write_column(c, dx, dy, nx, ny);
            continue;
        }
        const double a = std::acos(t / R);  // the column's upper point on the outer circle
        const double a_low = 4 * half_pi - a;  // and its lower point
        const bool top_on_circle = in(a);
        if (top_on_circle)
            c.top = cy + h;
        else if (t >= 0)
            c.top = !ring || rce <= 0 || rce <= t ? le : cy - hi;
        else
            c.top = !ring || rcs >= 0 || t <= rcs ? ls : cy - hi;

        if (in(a_low)) {
            c.bottom = cy - h;
            // With both ends of the column on the arc, the excluded wedge
            // lies either wholly between them, on the column's side of the
            // centre, or wholly behind: its middle angle tells which.
            const bool wedge = t > 0 ? wedge_mid < a || wedge_mid > a_low : t < 0 && a < wedge_mid && wedge_mid < a_low;
            if (top_on_circle && wedge) {
                double lo, hi_gap;
                if (t > 0) {
                    hi_gap = !ring || rcs <= t ? ls : cy + hi;
                    lo = !ring || rce <= t ? le : cy - hi;
                } else {
                    hi_gap = !ring || t <= rce ? le : cy + hi;
                    lo = !ring || t <= rcs ? ls : cy - hi;
                }
                // When both radial lines meet the column outside the inner
                // circle, a hole the column passes through may lie apart
                // from the wedge: then the column has two gaps.
                if (in_hole && hi_gap < cy - hi) {
                    c.add_gap(lo, hi_gap);
                    hole();
                } else if (in_hole && lo > cy + hi) {
                    hole();
                    c.add_gap(lo, hi_gap);
                } else {
                    c.add_gap(lo, hi_gap);
                }
            } else if (top_on_circle && in_hole) {
                hole();
            } else if (!top_on_circle && in_hole) {
                if (cy + hi < c.top) hole();
            }
        } else if (t >= 0) {
            if (!ring || rcs <= 0 || rcs <= t) {
                c.bottom = ls;
                if (ring && t < r && ls < cy + hi) hole();
            } else {
                c.bottom = cy + hi;
            }
        } else {
            if (!ring || rce >= 0 || t <= rce) {
                c.bottom = le;
                if (ring && -r < t && le < cy + hi) hole();
            } else {
                c.bottom = cy + hi;
            }
        }
        write_column(c, dx, dy, nx, ny);
    }
}
