// The expansion driver: exp_cell checks the root cell out, settles the
// window, opens the output slots and streams, has the cell tree built and
// runs the per-cell loop exp_cells, which composes every placement of a cell
// in root coordinates and hands them to the readers of its contents.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "trovask.h"

CellNode *root_node = nullptr;
CellNode *current_node = nullptr;
int has_placements[2] = {0, 0};
DmCellKey *current_cell_key = nullptr;
int foreign_cell = 0;
struct geo_info cell_bbox = {0, 0, 0, 0};

int mask_count = 0;
int slot_count = 0;
DmStreamKey **box_streams = nullptr;
long long *box_counts = nullptr;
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

std::vector<DmStreamKey *> box_stream_table;
std::vector<long long> box_count_table;
std::vector<DmStreamKey *> polygon_stream_table;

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

// One record per slot; a count the record cannot hold ends the run, naming
// the slot's stream from names, taken while the streams were open.
void write_info2(const std::vector<std::string> &names) {
    DmStreamKey *s = open_stream(output_key, "info2", "w");
    for (int i = 0; i < slot_count; ++i) {
        if (box_counts[i] > INT_MAX) errexit(too_many_boxes, names[i].c_str());
        geo_info2.nboxes = static_cast<int>(box_counts[i]);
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

// The file system of each project's directory, taken once a run; none
// when the directory cannot be stat'ed.
struct ProjectDevice {
    bool known;
    dev_t dev;
};
std::unordered_map<const DmProjectKey *, ProjectDevice> project_devices;

const ProjectDevice &project_device(const DmProjectKey *project) {
    auto it = project_devices.find(project);
    if (it == project_devices.end()) {
        struct stat sb;
        const bool known = stat(project->projpath, &sb) == 0;
        it = project_devices.emplace(project, ProjectDevice{known, known ? sb.st_dev : dev_t{}}).first;
    }
    return it->second;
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
    if (!S_ISREG(sb.st_mode) || sb.st_size > 0) return 1;
    // Files of /proc and the like give their size as 0 whatever they hold,
    // and are reached only through a link out of the project's file
    // system: on it, a regular file of size 0 that the user may read is
    // empty (one call, where the open and read below take four); elsewhere,
    // an empty file is one whose first read ends the file. An open or read
    // that fails leaves the reader to meet and report it.
    const ProjectDevice &device = project_device(key->project);
    if (device.known && device.dev == sb.st_dev && faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) == 0)
        return 0;
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return 1;
    char byte;
    const bool empty = fstat(fd, &sb) == 0 && S_ISREG(sb.st_mode) && read(fd, &byte, 1) == 0;
    close(fd);
    return empty ? 0 : 1;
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
    // The window, taken from the cell's box where it reaches beyond it,
    // goes to "info3" as it stands.
    for (const int w : window) checked_coord(static_cast<long long>(w));
    const int saved_samples = samples;
    if (samples < 1) samples = 1;

    set_up_slots();
    const int zero[4] = {0, 0, 0, 0};
    write_info3(zero, 0);
    open_output_streams();

    root_node = make_cell_node();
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
    std::vector<std::string> slot_names;
    for (int i = 0; i < slot_count; ++i) {
        slot_names.emplace_back(box_streams[i]->stream);
        close_stream(box_streams[i]);
    }
    if (image_node && stream_has_data(image_node->cell_key, "nor", 1)) {
        open_polygon_streams();
        exp_image_polygons();
        close_polygon_streams();
    }
    close_output_streams();
    run_point(RunPoint::counts_complete);
    write_info2(slot_names);
    write_info3(window, saved_samples);
    run_point(RunPoint::checking_in);
    _dmCheckInAll(DM_COMPLETE);
    cleanup_cell = nullptr;
}

void exp_cells() {
    for (CellNode *node = work_list; node; node = node->next) {
        clear_placements();
        current_node = node;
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
        collect_placements();
        const bool expanded = has_placements[expanded_placements] != 0;
        const bool placed = expanded || has_placements[unexpanded_placements];
        if (node->kind != 1 && placed) read_terms(node);
        if (node != root_node && placed) read_hier_terms(node);
        if (expanded && node->kind != 1) {
            read_boxes();
            if (stream_has_data(current_cell_key, "nor", 1)) expand_nor_elements();
        }
    }
}

namespace {

// The runs of a cell are kept, as series, while they are few; beyond,
// every walk makes them anew from the where-used lists, so that memory
// stays bounded by the calls of the hierarchy, whatever the number of
// placements.
constexpr std::size_t kept_runs_limit = std::size_t{1} << 15;
std::vector<RunSeries> run_store[2];
bool runs_kept[2] = {false, false};

const long long identity64[6] = {1, 0, 0, 0, 1, 0};

// Floor and ceiling of a / b for b > 0.
long long floor_div(long long a, long long b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
long long ceil_div(long long a, long long b) { return -floor_div(-a, b); }

// The number of levels of the longest path from a cell up to the root.
std::unordered_map<const CellNode *, int> heights;
int height(const CellNode *node) {
    if (!node->first_use) return 0;
    if (auto it = heights.find(node); it != heights.end()) return it->second;
    int h = 0;
    for (const InstanceRef *r = node->first_use; r; r = r->next_use) h = std::max(h, 1 + height(r->parent));
    heights[node] = h;
    return h;
}

// Whether the current cell's placements are all unexpanded (an imported
// cell under -L), as foreign_cell was when they were collected: the
// terminal readers change foreign_cell for their own records.
bool foreign_placements = false;

// Whether a placement made at level belongs to the list.
bool lands_in(int list, int level) {
    return (foreign_placements || level == expand_depth) == (list == unexpanded_placements);
}

struct Walk {
    int list;
    bool paths;
    RunVisitor visit;
    InstanceRef *cell_use;  // the cell's own call on the path being walked
};

// The runs reached through the where-used list from use, with the
// transform c from the cell to the calling cells of this level; the path,
// track, mask and flag rules are those of the placements one by one.
bool walk_uses(Walk &w, InstanceRef *use, PathStep *path, int level, int path_flag, int track,
               const long long c[6], std::uint64_t mask_set, int all_masks) {
    for (InstanceRef *r = use; r; r = r->next_use) {
        check_signal();
        CellNode *parent = r->parent;
        const bool parent_is_root = !parent->first_use;
        if (!parent_is_root && level == expand_depth) continue;
        if (parent_is_root && !lands_in(w.list, level)) continue;
        // Unexpanded placements of a local cell lie at the depth limit: a
        // path too short to reach it has none.
        if (!parent_is_root && w.list == unexpanded_placements && !foreign_placements &&
            level + height(parent) < expand_depth)
            continue;
        if (r->nx < 0 || r->ny < 0) continue;  // an array without elements

        std::uint64_t up_set = mask_set;
        int up_all = all_masks;
        if (!parent_is_root && !parent->all_masks) {
            up_set = all_masks ? parent->mask_set : parent->mask_set & mask_set;
            up_all = 0;
        }
        const int up_track = parent->kind == 0 ? track : 0;
        int flag = path_flag;
        if (level == 1) {
            w.cell_use = r;
            flag = parent_is_root ? 0 : write_extras;
        }
        if (!r->inst_name || std::strcmp(r->inst_name, ".") == 0) flag = 0;

        // r's transform after c, in 64 bits; the turn and every element's
        // translation must stay within the int range.
        const int *m = r->m;
        long long a[6];
        if (m[0] != 0) {
            a[0] = c[0] * m[0], a[1] = c[1] * m[0], a[2] = c[2] * m[0] + m[2];
            a[3] = c[3] * m[4], a[4] = c[4] * m[4], a[5] = c[5] * m[4] + m[5];
        } else {
            a[0] = c[3] * m[1], a[1] = c[4] * m[1], a[2] = c[5] * m[1] + m[2];
            a[3] = c[0] * m[3], a[4] = c[1] * m[3], a[5] = c[2] * m[3] + m[5];
        }
        for (int i : {0, 1, 3, 4}) checked_coord(a[i]);
        checked_coord(a[2]), checked_coord(a[2] + 1LL * r->nx * r->dx);
        checked_coord(a[5]), checked_coord(a[5] + 1LL * r->ny * r->dy);

        if (parent_is_root) {
            PlacementRun run;
            run.use = w.cell_use;
            run.root_call = r;
            for (int i = 0; i < 6; ++i) run.m[i] = a[i];
            run.dx = r->dx, run.dy = r->dy;
            run.ix0 = 0, run.ix1 = r->nx, run.iy0 = 0, run.iy1 = r->ny;
            if (window_mode) {
                // The elements whose transformed cell box overlaps the window.
                long long b[4];
                transform_box_wide(a, cell_bbox.bxl, cell_bbox.bxr, cell_bbox.byb, cell_bbox.byt, b);
                cut_elements(run.dx, window[XL] - b[XR], window[XR] - b[XL], run.ix0, run.ix1);
                cut_elements(run.dy, window[YB] - b[YT], window[YT] - b[YB], run.iy0, run.iy1);
                if (run.ix0 > run.ix1 || run.iy0 > run.iy1) continue;
            }
            run.track = static_cast<short>(up_track);
            run.all_masks = static_cast<short>(all_masks);
            run.mask_set = mask_set;
            run.has_path = flag != 0;
            run.below = path;
            if (!w.visit(run)) return false;
            continue;
        }
        long long e[6] = {a[0], a[1], a[2], a[3], a[4], a[5]};
        for (long long ix = 0; ix <= r->nx; ++ix) {
            for (long long iy = 0; iy <= r->ny; ++iy) {
                e[2] = a[2] + ix * r->dx;
                e[5] = a[5] + iy * r->dy;
                PathStep step{r, static_cast<int>(ix), static_cast<int>(iy), path};
                if (!walk_uses(w, parent->first_use, flag && w.paths ? &step : nullptr, level + 1, flag, up_track, e,
                               up_set, up_all))
                    return false;
            }
        }
    }
    return true;
}

// Whether two runs are equal but for their translation.
bool same_but_translation(const PlacementRun &a, const PlacementRun &b) {
    for (int i : {0, 1, 3, 4})
        if (a.m[i] != b.m[i]) return false;
    return a.use == b.use && a.root_call == b.root_call && a.dx == b.dx && a.dy == b.dy && a.ix0 == b.ix0 &&
           a.ix1 == b.ix1 && a.iy0 == b.iy0 && a.iy1 == b.iy1 && a.track == b.track && a.all_masks == b.all_masks &&
           a.mask_set == b.mask_set && a.has_path == b.has_path && a.below == b.below;
}

// Adds run b to the series s of one group when it continues it: equal to
// its first run but for the translation, and moved from its last run as
// the series steps (any step for a series of one).
bool extend_series(RunSeries &s, const PlacementRun &b) {
    if (s.groups != 1 || !same_but_translation(s.first, b)) return false;
    if (s.count == 1) {
        s.tx = b.m[2] - s.first.m[2], s.ty = b.m[5] - s.first.m[5];
    } else if (b.m[2] != s.first.m[2] + s.count * s.tx || b.m[5] != s.first.m[5] + s.count * s.ty) {
        return false;
    }
    ++s.count;
    return true;
}

// Adds the complete series s of one group to the series p as its next
// group when it repeats p's groups moved by one step (any step for p of
// one group).
bool extend_groups(RunSeries &p, const RunSeries &s) {
    if (s.groups != 1 || s.count != p.count || s.tx != p.tx || s.ty != p.ty || !same_but_translation(p.first, s.first))
        return false;
    if (p.groups == 1) {
        p.ux = s.first.m[2] - p.first.m[2], p.uy = s.first.m[5] - p.first.m[5];
    } else if (s.first.m[2] != p.first.m[2] + p.groups * p.ux || s.first.m[5] != p.first.m[5] + p.groups * p.uy) {
        return false;
    }
    ++p.groups;
    return true;
}

// Folds the last series of the store into the one before it where it
// repeats it.
void fold_last(std::vector<RunSeries> &store) {
    if (store.size() >= 2 && extend_groups(store[store.size() - 2], store.back())) store.pop_back();
}

}  // namespace

void cut_elements(long long step, long long lo, long long hi, long long &first, long long &last) {
    if (step == 0) {
        if (!(lo < 0 && 0 < hi)) first = 1, last = 0;
        return;
    }
    // lo < i step < hi, solved for i.
    long long from, to;
    if (step > 0) {
        from = floor_div(lo, step) + 1, to = ceil_div(hi, step) - 1;
    } else {
        from = floor_div(-hi, -step) + 1, to = ceil_div(-lo, -step) - 1;
    }
    if (from > first) first = from;
    if (to < last) last = to;
}

void for_each_run(int list, bool with_paths, RunVisitor visit) {
    if (runs_kept[list] && !with_paths) {
        for (const RunSeries &series : run_store[list])
            for (long long g = 0; g < series.groups; ++g)
                for (long long k = 0; k < series.count; ++k) {
                    check_signal();  // a series may stand for billions of runs
                    if (!visit(series.at(g, k))) return;
                }
        return;
    }
    if (!current_node->first_use) {
        // The root's one placement, unexpanded only with a depth limit of 0.
        if (!lands_in(list, 0)) return;
        PlacementRun run{};
        for (int i = 0; i < 6; ++i) run.m[i] = identity64[i];
        run.all_masks = 1;
        visit(run);
        return;
    }
    Walk w{list, with_paths, visit, nullptr};
    walk_uses(w, current_node->first_use, nullptr, 1, 0, current_node->kind, identity64, current_node->mask_set,
              current_node->all_masks);
}

const std::vector<RunSeries> *kept_runs(int list) { return runs_kept[list] ? &run_store[list] : nullptr; }

void collect_placements() {
    foreign_placements = foreign_cell != 0;
    for (int list : {expanded_placements, unexpanded_placements}) {
        std::vector<RunSeries> &store = run_store[list];
        store.clear();
        runs_kept[list] = false;
        bool too_many = false;
        for_each_run(list, false, [&](const PlacementRun &run) {
            if (!store.empty() && extend_series(store.back(), run)) return true;
            fold_last(store);  // the last series is complete
            if (store.size() == kept_runs_limit) {
                too_many = true;
                return false;
            }
            store.push_back({run, 0, 0, 1, 0, 0, 1});
            return true;
        });
        fold_last(store);
        if (too_many) store.clear();
        runs_kept[list] = !too_many;
        has_placements[list] = too_many || !store.empty();
    }
}

void reset_expansion() {
    root_node = current_node = nullptr;
    current_cell_key = output_key = nullptr;
    foreign_cell = 0;
    cell_bbox = {0, 0, 0, 0};
    mask_count = slot_count = 0;
    std::vector<DmStreamKey *>().swap(box_stream_table);
    std::vector<long long>().swap(box_count_table);
    std::vector<DmStreamKey *>().swap(polygon_stream_table);
    box_streams = polygon_streams = nullptr;
    box_counts = nullptr;
    tid_stream = tidpos_stream = tidnam_stream = anno_stream = spec_stream = nullptr;
    for (std::vector<RunSeries> &store : run_store) std::vector<RunSeries>().swap(store);
    // Heights are kept by node: the nodes of the next run may take the
    // same addresses.
    heights.clear();
    project_devices.clear();  // the next run's projects may take the same addresses
    foreign_placements = false;
    clear_placements();
}

void clear_placements() {
    for (int list : {expanded_placements, unexpanded_placements}) {
        run_store[list].clear();
        runs_kept[list] = true;
        has_placements[list] = 0;
    }
}
