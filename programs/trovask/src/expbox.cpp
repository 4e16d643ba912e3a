// The innermost sink of the expander: one box of the current cell written,
// transformed into root coordinates, through every expanded placement to its
// mask's box stream, with a numbered copy while a root terminal is read.
#include "trovask.h"

int numbering_terminal = 0;
int terminal_slot = no_terminal_slot;
long terminal_number = 0;

int terminal_box_slot(int mask) {
    return process->mask_kind[mask] == 1 ? process->mask_index[mask] : no_terminal_slot;
}

int stored_terminal_number() {
    if (terminal_number > 2147483647L) range_exit(range_terminal_number);
    return static_cast<int>(terminal_number);
}

void exp_box(int xl, int xr, int yb, int yt) {
    DmStreamKey *const out = box_streams[current_mask];
    int &count = box_counts[current_mask];
    const bool mask_selectable = current_mask >= 0 && current_mask <= 63;
    const std::uint64_t mask_bit = mask_selectable ? std::uint64_t{1} << current_mask : 0;
    for (const Placement *p = expanded_list; p; p = p->next) {
        int b[4];
        transform_box(p->m, xl, xr, yb, yt, b);
        if (window_mode && !inside_window(b)) {
            // Numbers of a terminal's boxes do not depend on the window.
            if (numbering_terminal) ++terminal_number;
            continue;
        }
        geo_bxx.xl = b[XL], geo_bxx.xr = b[XR], geo_bxx.yb = b[YB], geo_bxx.yt = b[YT];
        geo_bxx.term_no = 0;
        if (p->all_masks || (p->mask_set & mask_bit)) {
            put_record(out, GEO_BXX);
            ++count;
        }
        if (numbering_terminal) {
            // A mask without a terminal-box stream gets no numbered copy,
            // but its terminal still takes its numbers.
            if (terminal_slot != no_terminal_slot) {
                geo_bxx.term_no = stored_terminal_number();
                put_record(box_streams[terminal_slot], GEO_BXX);
                ++box_counts[terminal_slot];
                geo_bxx.term_no = 0;
            }
            ++terminal_number;
        }
    }
}
