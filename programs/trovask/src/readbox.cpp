// Reading the boxes of the current cell ("box", and "3Dbox" with -M): each
// box is scaled by the number of samples and put, with its own array, through
// the cell's placements by exp_box.
#include <string>

#include "trovask.h"

int current_mask = 0;

void read_boxes() {
    read_box_stream("box");
    if (with_3dbox && stream_has_data(current_cell_key, "3Dbox", 0)) read_box_stream("3Dbox");
}

void read_box_stream(const char *stream) {
    DmStreamKey *skey = open_stream(current_cell_key, stream, "r");
    while (get_record(skey, GEO_BOX) > 0) {
        current_mask = geo_box.mask_no;
        // A mask outside the process's table has no slot to write to.
        if (current_mask < 0 || current_mask >= mask_count)
            errexit(7, std::to_string(current_mask).c_str());
        // Scaled values and the elements of the box's own array are
        // computed in 64 bits; a negative count gives no element.
        const long long xl = checked_coord(static_cast<long long>(geo_box.xl) * samples);
        const long long xr = checked_coord(static_cast<long long>(geo_box.xr) * samples);
        const long long yb = checked_coord(static_cast<long long>(geo_box.yb) * samples);
        const long long yt = checked_coord(static_cast<long long>(geo_box.yt) * samples);
        const long long dx = checked_coord(static_cast<long long>(geo_box.dx) * samples);
        const long long dy = checked_coord(static_cast<long long>(geo_box.dy) * samples);
        const long long nx = geo_box.nx, ny = geo_box.ny;
        if (nx < 0 || ny < 0) continue;
        for (long long ix = 0; ix <= nx; ++ix) {
            const int exl = checked_coord(xl + ix * dx), exr = checked_coord(xr + ix * dx);
            for (long long iy = 0; iy <= ny; ++iy) {
                check_signal();  // the placements may write nothing of a long array
                exp_box(exl, exr, checked_coord(yb + iy * dy), checked_coord(yt + iy * dy));
            }
        }
    }
    close_stream(skey);
}
