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
        const int xl = geo_box.xl * samples, xr = geo_box.xr * samples;
        const int yb = geo_box.yb * samples, yt = geo_box.yt * samples;
        const int dx = geo_box.dx * samples, dy = geo_box.dy * samples;
        const int nx = geo_box.nx, ny = geo_box.ny;
        for (int ix = 0; ix <= nx; ++ix)
            for (int iy = 0; iy <= ny; ++iy)
                exp_box(xl + ix * dx, xr + ix * dx, yb + iy * dy, yt + iy * dy);
    }
    close_stream(skey);
}
