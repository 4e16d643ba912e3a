// The expansion driver: exp_cell checks the root cell out, settles the
// window, opens the output slots and streams, has the cell tree built and
// runs the per-cell loop exp_cells, which composes every placement of a cell
// in root coordinates and hands them to the readers of its contents.
#include <sys/mman.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "trovask.h"

CellNode *root_node = nullptr;
Placement *expanded_list = nullptr;
Placement *unexpanded_list = nullptr;
InstanceRef *current_use = nullptr;
DmCellKey *current_cell_key = nullptr;
int foreign_cell = 0;
struct geo_info cell_bbox = {0, 0, 0, 0};

int mask_count = 0;
int slot_count = 0;
DmStreamKey **box_streams = nullptr;
int *box_counts = nullptr;
DmStreamKey **polygon_streams = nullptr;
DmStreamKey *tid_stream = nullptr;
DmStreamKey *tidpos_stream = nullptr;
DmStreamKey *tidnam_stream = nullptr;
DmStreamKey *anno_stream = nullptr;
DmStreamKey *spec_stream = nullptr;

double *point_x = nullptr;
double *point_y = nullptr;
int point_capacity = 0;

namespace {

// Records of one kind handed out from blocks and taken back all at once:
// the placements and path steps of a cell are made in bulk and dropped
// together before the next cell, without a heap call per record. A block is
// one huge page where the system offers them, which saves most of the page
// faults of a cell with a million placements.
template <class T>
class RecordPool {
public:
    T *take() {
        if (used_ == blocks_.size() * per_block) blocks_.push_back(new_block());
        T *t = blocks_[used_ / per_block].get() + used_ % per_block;
        ++used_;
        *t = T{};
        return t;
    }
    void release_all() { used_ = 0; }

private:
    static constexpr std::size_t block_bytes = std::size_t{2} << 20;
    static constexpr std::size_t per_block = block_bytes / sizeof(T);
    struct Free {
        void operator()(T *p) const { std::free(p); }
    };
    using Block = std::unique_ptr<T, Free>;

    static Block new_block() {
        void *p = std::aligned_alloc(block_bytes, block_bytes);
        if (!p) errexit(6, "");
        madvise(p, block_bytes, MADV_HUGEPAGE);  // advice only: a refusal changes nothing
        return Block(static_cast<T *>(p));
    }

    std::vector<Block> blocks_;
    std::size_t used_ = 0;
};

RecordPool<Placement> placement_pool;
RecordPool<PathStep> step_pool;
Placement *expanded_tail = nullptr;
Placement *unexpanded_tail = nullptr;

std::vector<DmStreamKey *> box_stream_table;
std::vector<int> box_count_table;
std::vector<DmStreamKey *> polygon_stream_table;

const int identity[6] = {1, 0, 0, 0, 1, 0};

// The root cell's check-out: every output stream belongs to it.
DmCellKey *output_key = nullptr;

const char *mask_stream_name(const char *format, int mask) {
    std::snprintf(path_buffer, sizeof path_buffer, format, process->mask_name[mask]);
    return path_buffer;
}

void open_box_stream(int slot, const char *format, int mask, const char *mode) {
    box_streams[slot] = open_stream(output_key, mask_stream_name(format, mask), mode);
}

void close_mask_box_streams() {
    for (int i = 0; i < mask_count; ++i) close_stream(box_streams[i]);
}

void open_polygon_streams() {
    for (int i = 0; i < mask_count; ++i)
        polygon_streams[i] = open_stream(output_key, mask_stream_name("%s_nxx", i), "a");
}

void close_polygon_streams() {
    for (int i = 0; i < mask_count; ++i) close_stream(polygon_streams[i]);
}

void write_info3(const int w[4], int samples_value) {
    DmStreamKey *s = open_stream(output_key, "info3", "w");
    geo_info3.xl = w[XL], geo_info3.xr = w[XR], geo_info3.yb = w[YB], geo_info3.yt = w[YT];
    geo_info3.samples = samples_value;
    put_record(s, GEO_INFO3);
    close_stream(s);
}

// Clamps the window to the cell's box; false when the cell lies outside it.
bool settle_window(const struct geo_info &bb, const char *name) {
    if (!window_mode) {
        window[XL] = bb.bxl, window[XR] = bb.bxr, window[YB] = bb.byb, window[YT] = bb.byt;
        return true;
    }
    window_mode = 4;
    if (window[XL] <= bb.bxl) window[XL] = bb.bxl, --window_mode;
    if (window[XR] >= bb.bxr) window[XR] = bb.bxr, --window_mode;
    if (window[YB] <= bb.byb) window[YB] = bb.byb, --window_mode;
    if (window[YT] >= bb.byt) window[YT] = bb.byt, --window_mode;
    if (window_mode == 0) {
        std::fprintf(stderr, "warning: partial expansion turned off, cell inside exp_reg\n");
        return true;
    }
    if (!(window[XR] > bb.bxl && window[XL] < bb.bxr && window[YT] > bb.byb && window[YB] < bb.byt)) {
        std::fprintf(stderr, "warning: cell '%s' not expanded, outside exp. region\n", name);
        return false;
    }
    return true;
}

void set_up_slots() {
    mask_count = process->nomasks;
    slot_count = mask_count;
    for (int i = 0; i < mask_count; ++i)
        if (process->mask_kind[i] == 1) process->mask_index[i] = slot_count++;
    box_stream_table.assign(slot_count, nullptr);
    box_count_table.assign(slot_count, 0);
    box_streams = box_stream_table.data();
    box_counts = box_count_table.data();
    if (!discretize) {
        polygon_stream_table.assign(mask_count, nullptr);
        polygon_streams = polygon_stream_table.data();
    }
}

void open_output_streams() {
    tid_stream = open_stream(output_key, netterm_mode ? "nettid" : "tid", "w");
    if (write_extras) {
        tidpos_stream = open_stream(output_key, "tidpos", "w");
        tidnam_stream = open_stream(output_key, "tidnam", "w");
        anno_stream = open_stream(output_key, "anno_exp", "w");
    }
    if (linear_mode)
        spec_stream = open_stream(output_key, "spec", "w");
    else
        dmUnlink(output_key, "spec");
    if (pseudo_hier_mode)
        spec_stream = open_stream(output_key, "pseudo_hier", "w");
    else
        dmUnlink(output_key, "pseudo_hier");

    for (int i = 0; i < mask_count; ++i) {
        if (discretize) {
            dmUnlink(output_key, mask_stream_name("%s_nxx", i));
        } else {
            close_stream(open_stream(output_key, mask_stream_name("%s_nxx", i), "w"));
        }
        open_box_stream(i, "%s_bxx", i, "w");
        if (process->mask_kind[i] == 1)
            open_box_stream(process->mask_index[i], netterm_mode ? "n_%s_bxx" : "t_%s_bxx", i, "w");
    }
}

void close_output_streams() {
    close_stream(tid_stream);
    if (write_extras) {
        close_stream(tidpos_stream);
        close_stream(tidnam_stream);
        close_stream(anno_stream);
    }
    if (spec_stream) close_stream(spec_stream);
}

void write_root_tid_header(const char *name) {
    geo_tid.term_offset = -1;
    std::snprintf(geo_tid.cell_name, sizeof geo_tid.cell_name, "%s", name);
    std::snprintf(geo_tid.inst_name, sizeof geo_tid.inst_name, "%s", "$");
    geo_tid.m_nx = 0, geo_tid.m_ny = 0;
    put_record(tid_stream, GEO_TID);
}

void write_info2() {
    DmStreamKey *s = open_stream(output_key, "info2", "w");
    for (int i = 0; i < slot_count; ++i) {
        geo_info2.nboxes = box_counts[i];
        geo_info2.w2 = 0;
        put_record(s, GEO_INFO2);
    }
    close_stream(s);
}

// The cell's non-orthogonal elements: boxes with -d, else polygons written
// to the mask's polygon stream while its box stream is closed.
void expand_nor_elements() {
    if (discretize) {
        disc_nor_elements();
        return;
    }
    close_mask_box_streams();
    open_polygon_streams();
    read_nor_elements();
    close_polygon_streams();
    for (int i = 0; i < mask_count; ++i) open_box_stream(i, "%s_bxx", i, "a");
}

}  // namespace

struct geo_info read_bbox(DmCellKey *key) {
    DmStreamKey *info = open_stream(key, "info", "r");
    get_record(info, GEO_INFO);
    close_stream(info);
    return geo_info;
}

int stream_has_data(DmCellKey *key, const char *stream, int required) {
    const std::string path =
        std::string(key->project->projpath) + "/layout/" + key->cell + "/" + stream;
    struct stat sb;
    if (stat(path.c_str(), &sb) != 0) {
        if (required) errexit(16, path.c_str());
        return 0;
    }
    return sb.st_size > 0;
}

void exp_cell(char *name) {
    output_key = dmCheckOut(project, name, DM_WORKING, 0, "layout", DM_CO_ATTACH);
    static std::string cleanup_name;
    cleanup_name = name;
    cleanup_cell = cleanup_name.c_str();
    current_cell_key = output_key;

    const struct geo_info bb = read_bbox(output_key);
    if (!settle_window(bb, name)) {
        // Nothing was opened: the cell goes back now, while its project is
        // open, so that the end of the run does not meet a stale key.
        dmCheckIn(output_key, DM_COMPLETE);
        return;
    }
    const int saved_samples = samples;
    if (samples < 1) samples = 1;

    set_up_slots();
    const int zero[4] = {0, 0, 0, 0};
    write_info3(zero, 0);
    open_output_streams();

    root_node = new CellNode{};
    root_node->name = save_string(name);
    root_node->project = project;
    root_node->cell_key = output_key;
    root_node->all_masks = 1;

    if (expand_depth > 0) {
        build_cell_tree(root_node, skip_images);
        check_recursion(root_node);
        write_root_tid_header(name);
    }
    current_cell_key = output_key;
    if (samples > 1)
        for (int &w : window) w = checked_coord(1LL * w * samples);
    root_node->next = work_list;
    work_list = root_node;
    grow_point_arrays(512);
    geo_bxx.term_no = 0;

    exp_cells();

    if (image_node) {
        current_cell_key = image_node->cell_key;
        exp_image_boxes();
    }
    for (int i = 0; i < slot_count; ++i) close_stream(box_streams[i]);
    if (image_node && stream_has_data(image_node->cell_key, "nor", 1)) {
        open_polygon_streams();
        exp_image_polygons();
        close_polygon_streams();
    }
    close_output_streams();
    write_info2();
    write_info3(window, saved_samples);
    _dmCheckInAll(DM_COMPLETE);
    cleanup_cell = nullptr;
}

void exp_cells() {
    for (CellNode *node = work_list; node; node = node->next) {
        clear_placements();
        current_cell_key = node->cell_key;
        foreign_cell = local_only && current_cell_key->project != project;
        if (window_mode) {
            cell_bbox = read_bbox(current_cell_key);
            if (samples > 1) {
                cell_bbox.bxl = checked_coord(1LL * cell_bbox.bxl * samples);
                cell_bbox.bxr = checked_coord(1LL * cell_bbox.bxr * samples);
                cell_bbox.byb = checked_coord(1LL * cell_bbox.byb * samples);
                cell_bbox.byt = checked_coord(1LL * cell_bbox.byt * samples);
            }
        }
        step_pool.release_all();
        current_use = nullptr;
        if (!node->first_use)
            add_placement(nullptr, 0, 0, 0, 0, identity, 0, 1);
        else
            collect_placements(node->first_use, nullptr, 1, 0, node->kind, identity, node->mask_set,
                               node->all_masks);
        const bool placed = expanded_list || unexpanded_list;
        if (node->kind != 1 && placed) read_terms(node);
        if (node != root_node && placed) read_hier_terms(node);
        if (expanded_list && node->kind != 1) {
            read_boxes();
            if (stream_has_data(current_cell_key, "nor", 1)) expand_nor_elements();
        }
    }
}

void collect_placements(InstanceRef *use, PathStep *path, int level, int path_flag, int track,
                        const int c[6], std::uint64_t mask_set, int all_masks) {
    for (InstanceRef *r = use; r; r = r->next_use) {
        CellNode *parent = r->parent;
        const bool parent_is_root = !parent->first_use;
        if (!parent_is_root && level == expand_depth) continue;

        std::uint64_t up_set = mask_set;
        int up_all = all_masks;
        if (!parent_is_root && !parent->all_masks) {
            up_set = all_masks ? parent->mask_set : parent->mask_set & mask_set;
            up_all = 0;
        }
        const int up_track = parent->kind == 0 ? track : 0;
        int flag = path_flag;
        if (level == 1) {
            current_use = r;
            flag = parent_is_root ? 0 : write_extras;
        }
        if (!r->inst_name || std::strcmp(r->inst_name, ".") == 0) flag = 0;

        // Composed in 64 bits: a transform that leaves the 32-bit range of
        // the records ends the run instead of wrapping.
        if (r->nx < 0 || r->ny < 0) continue;  // an array without elements
        const int *m = r->m;
        long long w[6];
        if (m[0] != 0) {
            w[0] = 1LL * c[0] * m[0], w[1] = 1LL * c[1] * m[0], w[2] = 1LL * c[2] * m[0] + m[2];
            w[3] = 1LL * c[3] * m[4], w[4] = 1LL * c[4] * m[4], w[5] = 1LL * c[5] * m[4] + m[5];
        } else {
            w[0] = 1LL * c[3] * m[1], w[1] = 1LL * c[4] * m[1], w[2] = 1LL * c[5] * m[1] + m[2];
            w[3] = 1LL * c[0] * m[3], w[4] = 1LL * c[1] * m[3], w[5] = 1LL * c[2] * m[3] + m[5];
        }
        int a[6];
        for (int i = 0; i < 6; ++i) a[i] = checked_coord(w[i]);
        for (long long ix = 0; ix <= r->nx; ++ix) {
            for (long long iy = 0; iy <= r->ny; ++iy) {
                check_signal();
                a[2] = checked_coord(w[2] + ix * r->dx);
                a[5] = checked_coord(w[5] + iy * r->dy);
                if (parent_is_root && window_mode && bbox_outside_window(a)) continue;
                PathStep *step = nullptr;
                if (flag) {
                    step = step_pool.take();
                    step->use = r;
                    step->ix = ix, step->iy = iy;
                    step->child = path;
                }
                if (parent_is_root)
                    add_placement(step, level, static_cast<int>(ix), static_cast<int>(iy), up_track, a,
                                  mask_set, all_masks);
                else
                    collect_placements(parent->first_use, step, level + 1, flag, up_track, a, up_set,
                                       up_all);
            }
        }
    }
}

void add_placement(PathStep *path, int level, int ix, int iy, int track, const int m[6],
                   std::uint64_t mask_set, int all_masks) {
    Placement *p = placement_pool.take();
    p->use = current_use;
    p->ix = ix, p->iy = iy;
    p->track = static_cast<short>(track);
    p->all_masks = static_cast<short>(all_masks);
    p->mask_set = mask_set;
    for (int i = 0; i < 6; ++i) p->m[i] = m[i];
    p->path = path;
    if (foreign_cell || level == expand_depth) {
        (unexpanded_tail ? unexpanded_tail->next : unexpanded_list) = p;
        unexpanded_tail = p;
    } else {
        (expanded_tail ? expanded_tail->next : expanded_list) = p;
        expanded_tail = p;
    }
}

void clear_placements() {
    placement_pool.release_all();
    expanded_list = unexpanded_list = nullptr;
    expanded_tail = unexpanded_tail = nullptr;
}

int bbox_outside_window(const int a[6]) {
    // In 64 bits: the box of a far placement may lie beyond the record range.
    const long long l = cell_bbox.bxl, r = cell_bbox.bxr, b = cell_bbox.byb, t = cell_bbox.byt;
    long long x1, x2, y1, y2;
    if (a[0] != 0)
        x1 = a[0] * l + a[2], x2 = a[0] * r + a[2], y1 = a[4] * b + a[5], y2 = a[4] * t + a[5];
    else
        x1 = a[1] * b + a[2], x2 = a[1] * t + a[2], y1 = a[3] * l + a[5], y2 = a[3] * r + a[5];
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    return !(window[XL] < x2 && window[XR] > x1 && window[YB] < y2 && window[YT] > y1);
}
