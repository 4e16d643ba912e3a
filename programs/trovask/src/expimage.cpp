// The image array of image mode: the image cell's boxes and point-list
// elements written straight over the array of its one call, without
// placements, after the per-cell loop. The array is cut to the window by
// whole columns and rows; a box as wide as the column step becomes one box
// over all columns, and rows whose boxes abut share their border element.
#include <cstdint>
#include <cstdio>
#include <string>

#include "trovask.h"

namespace {

// The image array as cut by exp_image_boxes: the first element's
// translation, the column and row steps and the columns and rows beyond the
// first. Positions and widths are computed in 64 bits from these.
long long image_ox = 0, image_oy = 0;
long long image_sx = 0, image_sy = 0;
long long image_cx = 0, image_cy = 0;

// Cuts count further elements at step from origin so that the first one
// kept is the first whose high edge (origin + high) lies beyond lo, and the
// last the last whose low edge (origin + low) lies below hi; one element
// always remains. The edges are monotonic (step >= 0), so both ends are
// found by division.
void cut_axis(long long &origin, long long &count, long long step, long long low, long long high,
              long long lo, long long hi) {
    if (count == 0) return;
    const long long gap = lo - (origin + high);
    if (gap >= 0) {
        const long long drop = step == 0 ? count : gap / step + 1;
        const long long dropped = drop < count ? drop : count;
        origin += dropped * step;
        count -= dropped;
    }
    if (count == 0) return;
    const long long room = hi - (origin + low);
    long long keep = 0;
    if (room > 0) keep = step == 0 ? count : (room - 1) / step;
    count = keep < count ? keep : count;
}

// True when a record of the mask goes through the image cell's masks.
bool image_mask_selected(int mask) {
    if (mask < 0 || mask >= mask_count) errexit(7, std::to_string(mask).c_str());
    return image_node->all_masks || (mask <= 63 && (image_node->mask_set >> mask & 1));
}

void put_image_box(int mask, long long xl, long long xr, long long yb, long long yt) {
    geo_bxx.xl = checked_coord(xl), geo_bxx.xr = checked_coord(xr);
    geo_bxx.yb = checked_coord(yb), geo_bxx.yt = checked_coord(yt);
    geo_bxx.term_no = 0;
    put_record(box_streams[mask], GEO_BXX);
    ++box_counts[mask];
}

}  // namespace

void exp_image_boxes() {
    const InstanceRef *r = image_node->first_use;
    if (r->m[0] != 1 || r->m[1] != 0 || r->m[3] != 0 || r->m[4] != 1 || r->dx < 0 || r->dy < 0)
        errexit(17, image_node->name);
    image_ox = r->m[2], image_oy = r->m[5];
    image_sx = r->dx, image_sy = r->dy;
    image_cx = r->nx, image_cy = r->ny;
    if (window_mode) {
        const struct geo_info bb = read_bbox(current_cell_key);
        cut_axis(image_ox, image_cx, image_sx, bb.bxl, bb.bxr, window[XL], window[XR]);
        cut_axis(image_oy, image_cy, image_sy, bb.byb, bb.byt, window[YB], window[YT]);
    }

    DmStreamKey *skey = open_stream(current_cell_key, "box", "r");
    while (get_record(skey, GEO_BOX) > 0) {
        const int mask = geo_box.mask_no;
        if (!image_mask_selected(mask)) continue;
        const long long nx = geo_box.nx, ny = geo_box.ny, dx = geo_box.dx, dy = geo_box.dy;
        long long xl = geo_box.xl, xr = geo_box.xr;
        long long columns = image_cx;
        if (columns > 0 && xr - xl >= image_sx) {
            xr += columns * image_sx;  // one box over every column
            columns = 0;
        }
        // Rows abut when the box's own y array ends where the next row's
        // begins: that element is written once, as the next row's first.
        const bool abut = ny != 0 && image_sy - ny * dy == 0;
        for (long long c = 0; c <= columns; ++c) {
            for (long long i = 0; i <= nx; ++i) {
                const long long x = image_ox + c * image_sx + i * dx;
                for (long long row = 0; row <= image_cy; ++row) {
                    const long long last = abut && row != image_cy ? ny - 1 : ny;
                    for (long long j = 0; j <= last; ++j) {
                        const long long y = image_oy + row * image_sy + j * dy;
                        put_image_box(mask, xl + x, xr + x, geo_box.yb + y, geo_box.yt + y);
                    }
                }
            }
        }
    }
    close_stream(skey);
}

void exp_image_polygons() {
    DmStreamKey *skey = open_stream(current_cell_key, "nor", "r");
    while (get_record(skey, GEO_NOR_HEAD) > 0) {
        const int mask = geo_nor_head.mask_no;
        const int type = geo_nor_head.elem_type, count = geo_nor_head.no_xy;
        const long long nx = geo_nor_head.nx, ny = geo_nor_head.ny;
        const double dx = geo_nor_head.dx, dy = geo_nor_head.dy;
        if (!image_mask_selected(mask)) {
            skip_points(skey, count);
            continue;
        }
        if (type != GEO_ELEM_POINT_LIST1 && type != GEO_ELEM_POINT_LIST2) {
            std::fprintf(stderr, "%s: unsupported image nor element!\n", progname);
            abort_run();
        }
        if (count < 0 || !read_points_growing(skey, count, 0, 1)) {
            std::fprintf(stderr, "%s: too many image poly_nor elements!\n", progname);
            abort_run();
        }
        DmStreamKey *const out = polygon_streams[mask];
        geo_nxx_head.elem_type = type;
        geo_nxx_head.no_xy = count;
        for (long long c = 0; c <= image_cx; ++c) {
            const int column = checked_coord(image_ox + c * image_sx);
            for (long long i = 0; i <= nx; ++i) {
                const double tx = column + i * dx;
                for (long long row = 0; row <= image_cy; ++row) {
                    const int row_y = checked_coord(image_oy + row * image_sy);
                    for (long long j = 0; j <= ny; ++j) {
                        const double ty = row_y + j * dy;
                        put_record(out, GEO_NXX_HEAD);
                        for (int k = 0; k < count; ++k) {
                            geo_nxx_point.x = point_x[k] + tx, geo_nxx_point.y = point_y[k] + ty;
                            put_record(out, GEO_NXX_POINT);
                        }
                    }
                }
            }
        }
    }
    close_stream(skey);
}
