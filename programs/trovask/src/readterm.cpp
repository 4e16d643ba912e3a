// Terminals of the current cell: its own terminals ("term", and "netterm"
// with -O) as plain geometry through exp_box, for the root also as tid
// records with numbered copies in the terminal-box streams, and the "spec"
// stream's entries of its unexpanded placements: the bounding box "bb" and every
// terminal, through sexp_box.
#include <cstdio>
#include <string>
#include <vector>

#include "trovask.h"

namespace {

// The records read_hier_terms takes next, and the node they are of (none
// once taken).
std::vector<struct geo_term> kept_records;
const CellNode *kept_node = nullptr;

// Spec entries are written for the placements at the depth limit (or of
// imported cells under -L) in a linear run.
bool writes_spec() { return has_placements[unexpanded_placements] && linear_mode; }

bool starts_with_letter(const char *name) {
    const char c = name[0];
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

void write_bbox_spec() {
    struct geo_info bb = cell_bbox;  // with a window, read and scaled for this cell already
    if (!window_mode) {
        bb = read_bbox(current_cell_key);
        bb.bxl = checked_coord(static_cast<long long>(bb.bxl) * samples);
        bb.bxr = checked_coord(static_cast<long long>(bb.bxr) * samples);
        bb.byb = checked_coord(static_cast<long long>(bb.byb) * samples);
        bb.byt = checked_coord(static_cast<long long>(bb.byt) * samples);
    }
    std::snprintf(geo_spec.layer, sizeof geo_spec.layer, "%s", "bb");
    if (current_cell_key->project == project) {
        std::snprintf(geo_spec.name, sizeof geo_spec.name, "%s", current_cell_key->cell);
        foreign_cell = 0;
    } else {
        foreign_cell = 1;  // sexp_box names each entry after the remote cell
    }
    sexp_box(bb.bxl, bb.bxr, bb.byb, bb.byt);
    foreign_cell = 0;
}

}  // namespace

void read_terms(CellNode *node) {
    if (writes_spec()) write_bbox_spec();
    read_term_stream(node, 0);
    if (with_netterm) read_term_stream(node, 1);
}

void read_term_stream(CellNode *node, int netterm) {
    const bool spec = writes_spec();
    const bool root_tids = has_placements[expanded_placements] && node == root_node;
    const bool keep = node != root_node && (netterm != 0) == (netterm_mode != 0) && reads_hier_terms(node);
    if (keep) reset_kept_terminals();
    DmStreamKey *skey = open_stream(current_cell_key, netterm ? "netterm" : "term", "r");
    while (get_record(skey, GEO_TERM) > 0) {
        const struct geo_term t = geo_term;
        if (keep) kept_records.push_back(t);
        if (netterm && starts_with_letter(t.term_name)) continue;
        current_mask = t.mask_no;
        if (current_mask < 0 || current_mask >= mask_count)
            errexit(7, std::to_string(current_mask).c_str());
        if (root_tids) {
            numbering_terminal = 1;
            terminal_slot = terminal_box_slot(current_mask);
            geo_tid.term_offset = stored_terminal_number();
            std::snprintf(geo_tid.term_name, sizeof geo_tid.term_name, "%s", t.term_name);
            geo_tid.t_nx = t.nx, geo_tid.t_ny = t.ny;
            put_record(tid_stream, GEO_TID);
        }
        if (spec) {
            std::snprintf(geo_spec.layer, sizeof geo_spec.layer, "%s", process->mask_name[current_mask]);
            std::snprintf(geo_spec.name, sizeof geo_spec.name, "%s", t.term_name);
        }
        if ((!has_placements[expanded_placements] && !spec) || t.nx < 0 || t.ny < 0) continue;  // no element to write
        const int xl = checked_coord(static_cast<long long>(t.xl) * samples);
        const int xr = checked_coord(static_cast<long long>(t.xr) * samples);
        const int yb = checked_coord(static_cast<long long>(t.yb) * samples);
        const int yt = checked_coord(static_cast<long long>(t.yt) * samples);
        const long long dx = checked_coord(static_cast<long long>(t.dx) * samples);
        const long long dy = checked_coord(static_cast<long long>(t.dy) * samples);
        for (long long ix = 0; ix <= t.nx; ++ix) {
            for (long long iy = 0; iy <= t.ny; ++iy) {
                check_signal();  // the placements may write nothing of a long array
                const int exl = checked_coord(xl + ix * dx), exr = checked_coord(xr + ix * dx);
                const int eyb = checked_coord(yb + iy * dy), eyt = checked_coord(yt + iy * dy);
                if (has_placements[expanded_placements]) exp_box(exl, exr, eyb, eyt);
                if (spec) sexp_box(exl, exr, eyb, eyt);
            }
        }
    }
    numbering_terminal = 0;
    terminal_slot = no_terminal_slot;
    close_stream(skey);
    if (keep) kept_node = node;
}

const std::vector<struct geo_term> *kept_terminals(const CellNode *node) {
    if (!node || node != kept_node) return nullptr;
    kept_node = nullptr;
    return &kept_records;
}

void reset_kept_terminals() {
    kept_node = nullptr;
    kept_records.clear();
}
