// Hierarchical terminals and labels of a sub-cell, recorded per placement:
// for tracked placements a header and the terminal records in the tid
// stream with numbered boxes in the terminal-box streams, a "tidpos" line
// and a "tidnam" line; with labels, the "anno_exp" pairs of every terminal
// and label element. Also the instance names these records carry.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "trovask.h"

// One terminal or label of the sub-cell being recorded, in root-cell units
// (scaled by samples); text is empty for none.
struct TermEntry {
    std::string name;
    int mask;
    int xl, xr, yb, yt;
    int dx, nx, dy, ny;
    int label;  // 0 terminal, 1 label
    std::string text;
    TermEntry *next;
};

namespace {

// The instance an "anno_exp" pair belongs to: every group of placements, and
// every placement of an array of the root, takes a number of its own for
// the whole run, so that placement records reused from cell to cell never
// pass for the instance of the pair before.
long instance_serial = 0;
long last_pair_instance = -1;

const char *name_or_dot(const char *name) { return name && name[0] ? name : "."; }

// A name as one field of a text line: blanks, control characters, DEL and
// bytes above 127 become '_', as the label writer does.
std::string field(const char *name) {
    std::string s(name);
    for (char &c : s) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u <= ' ' || u >= 127) c = '_';
    }
    return s;
}

void append_element_name(std::string &out, const char *name, int nx, int ny, int ix, int iy) {
    out += name;
    char index[32];
    if (nx != 0 && ny != 0)
        std::snprintf(index, sizeof index, "[%d,%d]", ix, iy);
    else if (nx != 0)
        std::snprintf(index, sizeof index, "[%d]", ix);
    else if (ny != 0)
        std::snprintf(index, sizeof index, "[%d]", iy);
    else
        return;
    out += index;
}

int scaled(int v) { return checked_coord(static_cast<long long>(v) * samples); }

void add_terminal_entry(std::vector<TermEntry> &entries, const struct geo_term &t) {
    if (t.mask_no < 0 || t.mask_no >= mask_count) errexit(7, std::to_string(t.mask_no).c_str());
    entries.push_back({t.term_name, t.mask_no, scaled(t.xl), scaled(t.xr), scaled(t.yb), scaled(t.yt),
                       scaled(t.dx), t.nx, scaled(t.dy), t.ny, 0, "", nullptr});
}

void read_terminal_entries(const CellNode *node, std::vector<TermEntry> &entries) {
    if (const std::vector<struct geo_term> *kept = kept_terminals(node)) {
        for (const struct geo_term &t : *kept) {
            check_signal();
            add_terminal_entry(entries, t);
        }
        return;
    }
    DmStreamKey *skey = open_stream(current_cell_key, netterm_mode ? "netterm" : "term", "r");
    while (get_record(skey, GEO_TERM) > 0) add_terminal_entry(entries, geo_term);
    close_stream(skey);
}

void read_label_entries(std::vector<TermEntry> &entries) {
    DmStreamKey *skey = open_stream(current_cell_key, "annotations", "r");
    while (get_record(skey, GEO_ANNOTATIONS) > 0) {
        if (geo_annotations.kind != 3) continue;
        const auto &l = geo_annotations.o.k3;
        if (l.mask_no < 0 || l.mask_no >= mask_count)
            errexit(12, std::to_string(static_cast<long>(l.mask_no)).c_str());
        const int x = checked_coord(samples * l.x), y = checked_coord(samples * l.y);
        entries.push_back({l.name, l.mask_no, x, x, y, y, 0, 0, 0, 0, 1, l.text, nullptr});
    }
    close_stream(skey);
}

struct geo_info scaled_bbox() {
    struct geo_info bb = read_bbox(current_cell_key);
    bb.bxl = scaled(bb.bxl), bb.bxr = scaled(bb.bxr);
    bb.byb = scaled(bb.byb), bb.byt = scaled(bb.byt);
    return bb;
}

// One group of placements: a root-level call with all its array elements
// (one run), or one placement below the root (one element of a run).
struct Group {
    const PlacementRun *run;
    long long ix0, ix1, iy0, iy1;  // its elements of the run
    PathStep first_top;            // the first step of first's path
    Placement first;
    const InstanceRef *call;
    bool deeper;  // below the root: its instance is named by its path
    bool array;   // a root-level array: every placement is an instance
    std::string name;  // the instance name of the group (not of an array element)
    long serial;       // the number of its first instance
};

void write_header(const Group &g, const struct geo_info &bb) {
    const InstanceRef *r = g.call;
    geo_tid.term_offset = -1;
    std::snprintf(geo_tid.cell_name, sizeof geo_tid.cell_name, "%s", r->child_name);
    if (g.deeper) {
        std::snprintf(geo_tid.inst_name, sizeof geo_tid.inst_name, "%s", ".");
        geo_tid.m_nx = geo_tid.m_ny = 0;
    } else {
        std::snprintf(geo_tid.inst_name, sizeof geo_tid.inst_name, "%s", g.name.c_str());
        geo_tid.m_nx = r->nx, geo_tid.m_ny = r->ny;
    }
    put_record(tid_stream, GEO_TID);
    if (!write_extras) return;
    if (g.deeper)
        put_text(tidnam_stream, "%s\n", field(g.name.c_str()).c_str());
    else if (g.name == ".")
        put_text(tidnam_stream, ".\n");
    int b[4];
    transform_box(g.first.m, bb.bxl, bb.bxr, bb.byb, bb.byt, b);
    put_text(tidpos_stream, "%ld %ld %ld %ld %ld %ld\n", static_cast<long>(b[XL]), static_cast<long>(b[YB]),
             static_cast<long>(b[XR]), static_cast<long>(b[YT]), static_cast<long>(r->dx),
             static_cast<long>(r->dy));
}

// One "anno_exp" pair: the header line, naming the instance again when the
// pair before belonged to another one, then the terminal line or the label.
void write_pair(const Group &g, const Placement *q, long serial, const TermEntry &t, long long i, long long j,
                const int b[4]) {
    if (serial != last_pair_instance) {
        const char *name = g.array ? term_array_name(g.name.c_str(), g.call->nx, g.call->ny, q->ix, q->iy)
                                   : g.name.c_str();
        put_text(anno_stream, "%s %s %d\n", field(name).c_str(), field(g.call->child_name).c_str(), t.label);
        last_pair_instance = serial;
    } else {
        put_text(anno_stream, "/ %d\n", t.label);
    }
    if (t.label) {
        auto &l = geo_annotations.o.k3;
        geo_annotations.kind = 3;
        std::snprintf(l.name, sizeof l.name, "%s", t.name.c_str());
        std::snprintf(l.text, sizeof l.text, "%s", t.text.c_str());
        l.extra[0] = '\0';
        l.mask_no = t.mask;
        l.x = b[XL], l.y = b[YB];
        l.d3 = l.d4 = 0;
        put_record(anno_stream, GEO_ANNOTATIONS);
        return;
    }
    const std::string name = field(t.name.c_str());
    const long x = b[XL], y = b[YB];
    if (t.nx > 0 && t.ny > 0)
        put_text(anno_stream, "%s[%d,%d] %d %ld %ld\n", name.c_str(), static_cast<int>(i), static_cast<int>(j),
                 t.mask, x, y);
    else if (t.nx > 0)
        put_text(anno_stream, "%s[%d] %d %ld %ld\n", name.c_str(), static_cast<int>(i), t.mask, x, y);
    else if (t.ny > 0)
        put_text(anno_stream, "%s[%d] %d %ld %ld\n", name.c_str(), static_cast<int>(j), t.mask, x, y);
    else
        put_text(anno_stream, "%s %d %ld %ld\n", name.c_str(), t.mask, x, y);
}

// Every element of one entry through every placement of the group.
void write_entry(const Group &g, const TermEntry &t, bool labels) {
    current_mask = t.mask;
    const bool numbered = g.first.track != 0 && !t.label;
    int slot = no_terminal_slot;
    if (numbered) {
        slot = terminal_box_slot(t.mask);
        geo_tid.term_offset = stored_terminal_number();
        std::snprintf(geo_tid.term_name, sizeof geo_tid.term_name, "%s", t.name.c_str());
        geo_tid.t_nx = t.nx, geo_tid.t_ny = t.ny;
        put_record(tid_stream, GEO_TID);
    }
    if (t.nx < 0 || t.ny < 0) return;
    long serial = g.serial;
    for (long long ix = g.ix0; ix <= g.ix1; ++ix) {
        for (long long iy = g.iy0; iy <= g.iy1; ++iy, serial += g.array) {
            PathStep top;
            const Placement placement = g.run->at(ix, iy, &top);
            const Placement *q = &placement;
            for (long long i = 0; i <= t.nx; ++i) {
                for (long long j = 0; j <= t.ny; ++j) {
                    check_signal();  // a window may leave a long array unwritten
                    int b[4];
                    transform_box(q->m, checked_coord(t.xl + i * t.dx), checked_coord(t.xr + i * t.dx),
                                  checked_coord(t.yb + j * t.dy), checked_coord(t.yt + j * t.dy), b);
                    if (window_mode && !inside_window(b)) {
                        if (numbered) ++terminal_number;  // the window takes no number away
                        continue;
                    }
                    if (numbered) {
                        if (slot != no_terminal_slot) {
                            geo_bxx.xl = b[XL], geo_bxx.xr = b[XR], geo_bxx.yb = b[YB], geo_bxx.yt = b[YT];
                            geo_bxx.term_no = stored_terminal_number();
                            put_record(box_streams[slot], GEO_BXX);
                            ++box_counts[slot];
                        }
                        ++terminal_number;
                    }
                    if (labels) write_pair(g, q, serial, t, i, j, b);
                }
            }
        }
    }
}

}  // namespace

void reset_label_instances() {
    instance_serial = 0;
    last_pair_instance = -1;
}

bool reads_hier_terms(const CellNode *node) { return node->kind != 0 || write_extras; }

void read_hier_terms(CellNode *node) {
    const int kind = node->kind;
    const bool labels = kind != 1 && write_extras;
    if (!reads_hier_terms(node)) return;

    std::vector<TermEntry> entries;
    read_terminal_entries(node, entries);
    if (labels && !netterm_mode && stream_has_data(current_cell_key, "annotations", 0))
        read_label_entries(entries);
    if (entries.empty() && kind == 0) return;
    for (std::size_t k = 0; k + 1 < entries.size(); ++k) entries[k].next = &entries[k + 1];
    const TermEntry *first_entry = entries.empty() ? nullptr : &entries[0];

    struct geo_info bb = {0, 0, 0, 0};
    if (kind != 0 && write_extras) bb = scaled_bbox();

    // The groups in placement order; the paths name the instances of the
    // groups below the root.
    const int list = has_placements[expanded_placements] ? expanded_placements : unexpanded_placements;
    for_each_run(list, write_extras != 0, [&](const PlacementRun &run) {
        const bool deeper = run.use->parent != root_node;
        const auto group = [&](long long ix0, long long ix1, long long iy0, long long iy1) {
            Group g;
            g.run = &run;
            g.ix0 = ix0, g.ix1 = ix1, g.iy0 = iy0, g.iy1 = iy1;
            g.first = run.at(ix0, iy0, &g.first_top);
            g.call = run.use;
            g.deeper = deeper;
            g.array = !deeper && (g.call->nx != 0 || g.call->ny != 0);
            const long instances = g.array ? static_cast<long>((ix1 - ix0 + 1) * (iy1 - iy0 + 1)) : 1;
            if (deeper)
                g.name = write_extras ? instance_path_name(g.first.path) : ".";
            else
                g.name = name_or_dot(g.call->inst_name);
            g.serial = instance_serial;
            instance_serial += instances;

            if (g.first.track) write_header(g, bb);
            for (const TermEntry *t = first_entry; t; t = t->next) write_entry(g, *t, labels);
        };
        if (!deeper) {
            group(run.ix0, run.ix1, run.iy0, run.iy1);
            return true;
        }
        for (long long ix = run.ix0; ix <= run.ix1; ++ix) {
            for (long long iy = run.iy0; iy <= run.iy1; ++iy) {
                check_signal();
                group(ix, ix, iy, iy);
            }
        }
        return true;
    });
    geo_bxx.term_no = 0;
}

const char *instance_path_name(const PathStep *step) {
    std::string out;
    for (const PathStep *s = step; s; s = s->child) {
        const InstanceRef *r = s->use;
        const char *name = name_or_dot(r->inst_name);
        if (std::strcmp(name, ".") == 0) {
            out.clear();
            break;
        }
        if (s != step) out += '/';
        append_element_name(out, name, r->nx, r->ny, s->ix, s->iy);
    }
    if (out.empty()) out = ".";
    if (out.size() > 1023) errexit(14, "");
    std::memcpy(path_buffer, out.c_str(), out.size() + 1);
    return path_buffer;
}

const char *term_array_name(const char *name, int nx, int ny, int ix, int iy) {
    std::string out;
    append_element_name(out, name_or_dot(name), nx, ny, ix, iy);
    std::snprintf(path_buffer, sizeof path_buffer, "%s", out.c_str());
    return path_buffer;
}
