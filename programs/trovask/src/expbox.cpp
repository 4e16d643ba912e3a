// The innermost sink of the expander: one box of the current cell written,
// transformed into root coordinates, through every expanded placement to its
// mask's box stream, with a numbered copy while a root terminal is read.
// The placements come as runs of one array in the root, kept as series of
// runs equal but for a translation: the box is turned once per series where
// it can be, and its copies follow by adding the steps.
#include <algorithm>

#include "trovask.h"

int numbering_terminal = 0;
int terminal_slot = no_terminal_slot;
long terminal_number = 0;

void reset_terminal_numbers() {
    numbering_terminal = 0;
    terminal_slot = no_terminal_slot;
    terminal_number = 0;
    current_mask = 0;
}

namespace {

// Writes the copies of a box at the elements of a columns x rows array,
// ix outer, from the copy at the first element (xl, xr, yb, yt) by the
// steps dx and dy; every copy lies inside the record range. The library is
// called straight from here, and the signal is looked at before the first
// record and then once every copy_block records rather than before each:
// an interrupt is still answered within a fraction of a millisecond.
constexpr int copy_block = 4096;

void put_copies(DmStreamKey *out, long long xl, long long xr, long long yb, long long yt, long long dx,
                long long dy, long long columns, long long rows) {
    geo_bxx.term_no = 0;
    int budget = 1;  // the first look comes before the first record
    for (; columns > 0; --columns, xl += dx, xr += dx) {
        geo_bxx.xl = static_cast<int>(xl);
        geo_bxx.xr = static_cast<int>(xr);
        long long y0 = yb, y1 = yt;
        for (long long r = rows; r > 0; --r, y0 += dy, y1 += dy) {
            if (--budget == 0) {
                check_signal();
                budget = copy_block;
            }
            geo_bxx.yb = static_cast<int>(y0);
            geo_bxx.yt = static_cast<int>(y1);
            dmPutDesignData(out, GEO_BXX);
        }
    }
}

// The box through every placement of the run, one by one: while a root
// terminal is read, every element takes a number, also where the window
// leaves it unwritten.
void numbered_through_run(const PlacementRun &run, int xl, int xr, int yb, int yt, bool plain) {
    DmStreamKey *const out = box_streams[current_mask];
    for_each_element(run, [&](const Placement &p) {
        int b[4];
        transform_box(p.m, xl, xr, yb, yt, b);
        if (window_mode && !inside_window(b)) {
            ++terminal_number;  // the window takes no number away
            return;
        }
        geo_bxx.xl = b[XL], geo_bxx.xr = b[XR], geo_bxx.yb = b[YB], geo_bxx.yt = b[YT];
        geo_bxx.term_no = 0;
        if (plain) {
            put_record(out, GEO_BXX);
            ++box_counts[current_mask];
        }
        // A mask without a terminal-box stream gets no numbered copy, but
        // its terminal still takes its numbers.
        if (terminal_slot != no_terminal_slot) {
            geo_bxx.term_no = stored_terminal_number();
            put_record(box_streams[terminal_slot], GEO_BXX);
            ++box_counts[terminal_slot];
            geo_bxx.term_no = 0;
        }
        ++terminal_number;
    });
}

// Whether every copy of the turned (ordered) box b through the run lies in
// the record range: the copies lie between those of the first and the last
// element, so the lowest left and the highest right edge bound the others.
inline bool copies_in_range(const PlacementRun &run, const long long b[4]) {
    const long long x0 = run.ix0 * run.dx, x1 = run.ix1 * run.dx;
    const long long y0 = run.iy0 * run.dy, y1 = run.iy1 * run.dy;
    return in_coord_range(b[XL] + std::min(x0, x1)) && in_coord_range(b[XR] + std::max(x0, x1)) &&
           in_coord_range(b[YB] + std::min(y0, y1)) && in_coord_range(b[YT] + std::max(y0, y1));
}

void box_through_run(const PlacementRun &run, int xl, int xr, int yb, int yt, std::uint64_t mask_bit) {
    long long b[4];
    transform_box_wide(run.m, xl, xr, yb, yt, b);
    if (!copies_in_range(run, b)) range_exit(range_coordinate);
    const bool plain = run.all_masks || (run.mask_set & mask_bit);
    if (numbering_terminal) {
        numbered_through_run(run, xl, xr, yb, yt, plain);
        return;
    }
    if (!plain) return;
    long long ix0 = run.ix0, ix1 = run.ix1, iy0 = run.iy0, iy1 = run.iy1;
    if (window_mode) {
        cut_elements(run.dx, window[XL] - b[XR], window[XR] - b[XL], ix0, ix1);
        cut_elements(run.dy, window[YB] - b[YT], window[YT] - b[YB], iy0, iy1);
        if (ix0 > ix1 || iy0 > iy1) return;
    }
    put_copies(box_streams[current_mask], b[XL] + ix0 * run.dx, b[XR] + ix0 * run.dx, b[YB] + iy0 * run.dy,
               b[YT] + iy0 * run.dy, run.dx, run.dy, ix1 - ix0 + 1, iy1 - iy0 + 1);
    box_counts[current_mask] += (ix1 - ix0 + 1) * (iy1 - iy0 + 1);
}

// The box through a series of runs. Without a window or terminal numbers,
// and when the copies of its outermost runs lie in the record range (then
// all do), the box is turned once for the series; otherwise run by run,
// which ends the run at the first copy beyond the range.
void box_through_series(const RunSeries &series, int xl, int xr, int yb, int yt, std::uint64_t mask_bit) {
    const PlacementRun &first = series.first;
    if (series.count == 1 && series.groups == 1) {
        box_through_run(first, xl, xr, yb, yt, mask_bit);
        return;
    }
    long long b[4];
    transform_box_wide(first.m, xl, xr, yb, yt, b);
    // The lowest and highest offsets of a run from the first, per axis.
    const long long gx = (series.groups - 1) * series.ux, kx = (series.count - 1) * series.tx;
    const long long gy = (series.groups - 1) * series.uy, ky = (series.count - 1) * series.ty;
    const long long x_lo = std::min(gx, 0LL) + std::min(kx, 0LL), x_hi = std::max(gx, 0LL) + std::max(kx, 0LL);
    const long long y_lo = std::min(gy, 0LL) + std::min(ky, 0LL), y_hi = std::max(gy, 0LL) + std::max(ky, 0LL);
    const long long lowest[4] = {b[XL] + x_lo, b[XR] + x_lo, b[YB] + y_lo, b[YT] + y_lo};
    const long long highest[4] = {b[XL] + x_hi, b[XR] + x_hi, b[YB] + y_hi, b[YT] + y_hi};
    if (numbering_terminal || window_mode || !copies_in_range(first, lowest) || !copies_in_range(first, highest)) {
        // A series may stand for billions of runs that a window leaves empty.
        for (long long g = 0; g < series.groups; ++g)
            for (long long k = 0; k < series.count; ++k) {
                check_signal();
                box_through_run(series.at(g, k), xl, xr, yb, yt, mask_bit);
            }
        return;
    }
    if (!(first.all_masks || (first.mask_set & mask_bit))) return;
    DmStreamKey *const out = box_streams[current_mask];
    const long long columns = first.ix1 - first.ix0 + 1, rows = first.iy1 - first.iy0 + 1;
    const long long x0 = b[XL] + first.ix0 * first.dx, x1 = b[XR] + first.ix0 * first.dx;
    const long long y0 = b[YB] + first.iy0 * first.dy, y1 = b[YT] + first.iy0 * first.dy;
    // One copy per run along one axis: a group is a row or a column.
    const bool one_line = columns == 1 && rows == 1 && (series.tx == 0 || series.ty == 0);
    for (long long g = 0; g < series.groups; ++g) {
        const long long gox = g * series.ux, goy = g * series.uy;
        if (one_line) {
            const bool column = series.tx == 0;
            put_copies(out, x0 + gox, x1 + gox, y0 + goy, y1 + goy, series.tx, series.ty, column ? 1 : series.count,
                       column ? series.count : 1);
            continue;
        }
        for (long long k = 0; k < series.count; ++k) {
            const long long ox = gox + k * series.tx, oy = goy + k * series.ty;
            put_copies(out, x0 + ox, x1 + ox, y0 + oy, y1 + oy, first.dx, first.dy, columns, rows);
        }
    }
    box_counts[current_mask] += series.groups * series.count * columns * rows;
}

}  // namespace

int terminal_box_slot(int mask) {
    return process->mask_kind[mask] == 1 ? process->mask_index[mask] : no_terminal_slot;
}

int stored_terminal_number() {
    if (terminal_number > 2147483647L) range_exit(range_terminal_number);
    return static_cast<int>(terminal_number);
}

void exp_box(int xl, int xr, int yb, int yt) {
    const std::uint64_t mask_bit = current_mask >= 0 && current_mask <= 63 ? std::uint64_t{1} << current_mask : 0;
    if (const std::vector<RunSeries> *kept = kept_runs(expanded_placements)) {
        for (const RunSeries &series : *kept) box_through_series(series, xl, xr, yb, yt, mask_bit);
        return;
    }
    for_each_run(expanded_placements, false, [&](const PlacementRun &run) {
        box_through_run(run, xl, xr, yb, yt, mask_bit);
        return true;
    });
}
