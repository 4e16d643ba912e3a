// Non-orthogonal elements of the current cell written as polygons: each
// element's outline is built once in the point arrays and written, for every
// repetition of the element and every expanded placement of the cell, to
// the polygon stream of its mask.
#include <cstdint>

#include "trovask.h"

namespace {

void place(const int m[6], double x, double y, double *px, double *py) {
    if (m[0] != 0) {
        *px = m[0] * x + m[2], *py = m[4] * y + m[5];
    } else {
        *px = m[1] * y + m[2], *py = m[3] * x + m[5];
    }
}

// An arc's angles through the placement's orientation: a mirror in x
// first, then the quarter turns.
void map_angles(const int m[6], double start, double stop, double *a, double *b) {
    int turn;
    bool mirror;
    if (m[0] == 0) {
        turn = m[3] > 0 ? 90 : 270;
        mirror = m[3] > 0 ? m[1] > 0 : m[1] < 0;
    } else {
        turn = m[0] > 0 ? 0 : 180;
        mirror = m[0] > 0 ? m[4] < 0 : m[4] > 0;
    }
    *a = start, *b = stop;
    if (mirror) *a = 360 - stop, *b = 360 - start;
    if (turn) {
        *a += turn, *b += turn;
        if (*a >= 360) *a -= 360;
        if (*b > 360) *b -= 360;
    }
}

}  // namespace

void read_nor_elements() {
    DmStreamKey *skey = open_stream(current_cell_key, "nor", "r");
    while (read_nor_header(skey)) {
        const long long nx = geo_nor_head.nx, ny = geo_nor_head.ny;
        const double dx = geo_nor_head.dx, dy = geo_nor_head.dy;
        double start = 0, stop = 0;
        if (element_type == GEO_ELEM_CIRCLE) {
            read_circle_records(skey);
            build_circle_outline(&start, &stop);
        } else if (!read_outline(skey, 0)) {
            continue;
        }
        if (nx < 0 || ny < 0) continue;  // no repetition at all
        for (long long k = 0; k <= nx; ++k) {
            for (long long l = 0; l <= ny; ++l) {
                check_signal();  // the placements may write nothing of a long array
                put_nor_element(k * dx, l * dy, start, stop);
            }
        }
    }
    close_stream(skey);
}

void put_nor_element(double off_x, double off_y, double start, double stop) {
    DmStreamKey *const out = polygon_streams[current_mask];
    const std::uint64_t mask_bit = current_mask <= 63 ? std::uint64_t{1} << current_mask : 0;
    const int n = element_points;
    const bool circle = element_type == GEO_ELEM_CIRCLE;
    geo_nxx_head.elem_type = element_type;
    geo_nxx_head.no_xy = n;
    for_each_placement(expanded_placements, false, [&](const Placement &pl, const PlacementRun &) {
        const Placement *p = &pl;
        if (!p->all_masks && !(p->mask_set & mask_bit)) return;
        const int *m = p->m;
        if (circle) {
            place(m, point_x[n] + off_x, point_y[n] + off_y, &geo_nxx_head.cx, &geo_nxx_head.cy);
            geo_nxx_head.r_out = circle_r_out, geo_nxx_head.r_in = circle_r_in;
            if (circle_full)
                geo_nxx_head.a_start = geo_nxx_head.a_stop = 0;
            else
                map_angles(m, start, stop, &geo_nxx_head.a_start, &geo_nxx_head.a_stop);
        }
        put_record(out, GEO_NXX_HEAD);
        for (int i = 0; i < n; ++i) {
            place(m, point_x[i] + off_x, point_y[i] + off_y, &geo_nxx_point.x, &geo_nxx_point.y);
            put_record(out, GEO_NXX_POINT);
        }
    });
}
