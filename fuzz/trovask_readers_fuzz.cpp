// Fuzz target: the expander's terminal, label and element readers over
// arbitrary "term" (also read as "netterm"), "annotations" and "nor" streams
// of one cell, placed as the root or below it through a few fixed
// placements, with the run settings chosen by the first two bytes. The
// program's own error exit and hook run, in process: a failure is reported
// as the program reports it and its exit comes back here as RunExit, after
// which the library, quit by the error exit, is set up again.
//
// Input: byte 0 and 1 the settings (below), bytes 2-3 and 4-5 the lengths
// (little-endian, cut to what is left) of the "term" and the "annotations"
// stream, the rest the "nor" stream. Inputs that ask for more elements,
// points or repetitions than a quick run writes are skipped: the readers
// would only write them.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzzproject.h"
#include "trovask.h"

namespace {

constexpr long max_elements = 2000;  // terminal elements, element repetitions
constexpr long max_points = 4000;    // points of one element
constexpr long max_written = 40000;  // outline points of all elements and repetitions
constexpr double max_disc_coord = 1e4;

struct Setup {
    std::string cell_dir;
    DmCellKey *key = nullptr;
    FILE *sink = nullptr;
    std::vector<DmStreamKey> sinks;
    std::vector<DmStreamKey *> slots;
    std::vector<long long> counts;
    std::vector<DmStreamKey *> polygons;
    CellNode root{}, mid{}, sub{};
    InstanceRef sub_call{}, mid_call{}, sub_in_mid{};
};

DmStreamKey *sink_key(Setup &s, const char *name) {
    s.sinks.push_back({s.key, s.sink, const_cast<char *>(name), const_cast<char *>("w"), -1});
    return &s.sinks.back();
}

// The library's part of the set-up, made again after an input whose run
// ended through the error exit (which quits the library): the project, its
// mask table with the terminal slots, "top" checked out with its bounding
// box, and every key and node that refers to the check-out.
void connect(Setup &s) {
    fuzz::Workspace &w = fuzz::workspace();
    if (!w.key) {
        dmInit("fuzz");
        w.key = dmOpenProject(w.project.c_str(), DM_PROJ_READ | DM_PROJ_WRITE);
        if (!w.key) std::abort();
    }
    project = w.key;
    process = static_cast<DmProcessData *>(dmGetMetaDesignData(DM_META_PROCESS, w.key));
    if (!process || process->nomasks != 4) std::abort();
    char top[] = "top";
    s.key = dmCheckOut(w.key, top, DM_WORKING, 0, "layout", DM_CO_UPDATE);
    if (!s.key) std::abort();
    DmStreamKey *info = dmOpenStream(s.key, "info", "w");
    geo_info = {-30, 40, -20, 50};
    dmPutDesignData(info, GEO_INFO);
    dmCloseStream(info, DM_COMPLETE);

    mask_count = process->nomasks;
    slot_count = mask_count;
    for (int i = 0; i < mask_count; ++i)
        if (process->mask_kind[i] == 1) process->mask_index[i] = slot_count++;
    for (DmStreamKey &k : s.sinks) k.key = s.key;
    for (CellNode *n : {&s.root, &s.mid, &s.sub}) n->cell_key = s.key;
}

// After the error exit: the library as a new process finds it, the error
// exit ready again, and the set-up's library part made anew.
void reconnect(Setup &s) {
    _dmResetLibrary();
    reset_error_exit();
    fuzz::workspace().key = nullptr;
    connect(s);
}

// A project with the masks od, ps, in (with a terminal-box stream) and cmf,
// the cell "top" checked out, and the output streams as keys writing to
// /dev/null. The error exit throws to this target.
Setup &setup() {
    static Setup &s = *[] {
        auto *made = new Setup;
        run_in_process = true;
        fuzz::Workspace &w = fuzz::workspace();
        fuzz::write_text(w.process_dir + "/maskdata",
                         "\"proc\" \"one\"\nod 0 0 0 0 0 0 0 0 0\nps 0 0 0 0 0 0 0 0 0\n"
                         "in 1 0 0 0 0 0 0 0 0\ncmf 0 0 0 0 0 0 0 0 0\n");
        made->cell_dir = w.project + "/layout/top";
        made->sink = std::fopen("/dev/null", "wb");
        made->sinks.reserve(32);  // the keys stay where they are
        // The slots as connect() counts them: one per mask, one more for in.
        const int masks = 4, slots = 5;
        for (int i = 0; i < slots; ++i) made->slots.push_back(sink_key(*made, "bxx"));
        for (int i = 0; i < masks; ++i) made->polygons.push_back(sink_key(*made, "nxx"));
        made->counts.assign(slots, 0);
        box_streams = made->slots.data();
        box_counts = made->counts.data();
        polygon_streams = made->polygons.data();
        tid_stream = sink_key(*made, "tid");
        tidpos_stream = sink_key(*made, "tidpos");
        tidnam_stream = sink_key(*made, "tidnam");
        anno_stream = sink_key(*made, "anno_exp");
        spec_stream = sink_key(*made, "spec");
        grow_point_arrays(512);
        half_pi = 1.5707963267948966;
        deg_to_rad = 0.017453292519943295;

        // top calls sub ("s", an array of 2 by 1) and mid ("m", 2 by 2),
        // which calls sub ("q").
        made->root.name = save_string("top");
        made->mid.name = save_string("mid");
        made->sub.name = save_string("sub");
        for (CellNode *n : {&made->root, &made->mid, &made->sub}) n->all_masks = 1;
        made->sub_call = {&made->root, made->sub.name, save_string("s"), {1, 0, 0, 0, 1, 0}, 100, 1, 0, 0, nullptr};
        made->mid_call = {&made->root, made->mid.name, save_string("m"), {1, 0, 0, 0, 1, 0}, 50, 1, 60, 1, nullptr};
        made->sub_in_mid = {&made->mid, made->sub.name, save_string("q"), {1, 0, 0, 0, 1, 0}, 0, 0, 0, 0, nullptr};
        made->sub.first_use = &made->sub_call;
        made->mid.first_use = &made->mid_call;
        made->mid.all_masks = 0, made->mid.mask_set = 0b1011;  // mid contributes on some masks only
        root_node = &made->root;
        connect(*made);
        if (slot_count != slots) std::abort();
        return made;
    }();
    return s;
}

bool fits(const std::uint8_t *data, std::size_t size, int format_check(FILE *)) {
    if (!size) return true;
    FILE *fp = fmemopen(const_cast<std::uint8_t *>(data), size, "rb");
    if (!fp) std::abort();
    const bool ok = format_check(fp);
    std::fclose(fp);
    return ok;
}

DmStreamKey reader(FILE *fp) {
    return {setup().key, fp, const_cast<char *>("check"), const_cast<char *>("r"), -1};
}

long elements(long nx, long ny) { return nx < 0 || ny < 0 ? 0 : (nx + 1) * (ny + 1); }

int terms_fit(FILE *fp) {
    DmStreamKey k = reader(fp);
    long total = 0;
    while (dmGetDesignData(&k, GEO_TERM) > 0)
        if ((total += elements(geo_term.nx, geo_term.ny)) > max_elements) return 0;
    return 1;
}

// The points written for the elements, counted with a circle's outline at
// its finest step; with -d also every coordinate small enough for its grid.
int nors_fit(FILE *fp) {
    DmStreamKey k = reader(fp);
    long written = 0;
    while (dmGetDesignData(&k, GEO_NOR_HEAD) > 0) {
        const long reps = elements(geo_nor_head.nx, geo_nor_head.ny);
        const long n = geo_nor_head.no_xy;
        if (reps > max_elements || n > max_points) return 0;
        const long outline = geo_nor_head.elem_type == GEO_ELEM_CIRCLE ? 36002 : 2 * n + 4;
        if ((written += outline * std::max(reps, 1L)) > max_written) return 0;
        for (long i = 0; i < n && dmGetDesignData(&k, GEO_NOR_POINT) > 0; ++i)
            if (discretize && !(std::fabs(geo_nor_point.x) <= max_disc_coord &&
                                std::fabs(geo_nor_point.y) <= max_disc_coord))
                return 0;
    }
    return 1;
}

unsigned length_at(const std::uint8_t *p) { return p[0] | p[1] << 8; }

// The placements of the cell, made by the expander's own walk over the
// where-used lists: the root's own, or the two of the root's array "s" and
// the four through mid's array "m", mid contributing on some masks only;
// at the depth limit the deepest ones are unexpanded.
void place(Setup &s, int where, int unexpanded, const int m[6]) {
    for (InstanceRef *r : {&s.sub_call, &s.mid_call})
        for (int i = 0; i < 6; ++i) r->m[i] = m[i];
    s.sub_call.dx = 100 * samples;
    s.mid_call.dx = 50 * samples, s.mid_call.dy = 60 * samples;
    s.sub_call.next_use = s.sub_in_mid.next_use = nullptr;
    InstanceRef *first = nullptr;
    if (where & 1) first = &s.sub_call;
    if (where & 2) (first ? s.sub_call.next_use : first) = &s.sub_in_mid;
    s.sub.first_use = first;
    expand_depth = !unexpanded ? 1000 : where == 0 ? 0 : where & 2 ? 2 : 1;
    current_node = where == 0 ? &s.root : &s.sub;
    collect_placements();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 6) return 0;
    Setup &s = setup();
    // Byte 0: where the cell is placed (bits 0-1: 0 the root, bit 0 the root's
    // array, bit 1 inside mid), its kind (bits 2-3), -d, -N, -O, -b.
    // Byte 1: the samples (bits 0-2), a window, placements at the depth
    // limit, the orientation of every placement (bits 5-7).
    static const int sample_values[8] = {1, 2, 4, 5, 8, 10, 1, 1};
    static const int orientations[8][4] = {{1, 0, 0, 1},  {0, -1, 1, 0},  {-1, 0, 0, -1}, {0, 1, -1, 0},
                                           {-1, 0, 0, 1}, {0, -1, -1, 0}, {1, 0, 0, -1},  {0, 1, 1, 0}};
    const int where = data[0] & 3;
    s.sub.kind = static_cast<short>(std::min(data[0] >> 2 & 3, 2));
    discretize = data[0] >> 4 & 1;
    netterm_mode = data[0] >> 5 & 1;
    with_netterm = data[0] >> 6 & 1;
    write_extras = !(data[0] >> 7 & 1);
    linear_mode = !netterm_mode;
    samples = sample_values[data[1] & 7];
    window_mode = data[1] >> 3 & 1;
    const int unexpanded = data[1] >> 4 & 1;
    const int *o = orientations[data[1] >> 5];
    const int m[6] = {o[0], o[1], 5 * samples, o[2], o[3], -7 * samples};

    std::size_t rest = size - 6;
    const std::size_t term_len = std::min<std::size_t>(length_at(data + 2), rest);
    rest -= term_len;
    const std::size_t anno_len = std::min<std::size_t>(length_at(data + 4), rest);
    const std::size_t nor_len = rest - anno_len;
    const std::uint8_t *term = data + 6, *anno = term + term_len, *nor = anno + anno_len;
    // The size checks read with the hook suppressed, as the program's probes
    // do: a record that does not read ends the check, not the process.
    hook_suppressed = 1;
    const bool quick = fits(term, term_len, terms_fit) && fits(nor, nor_len, nors_fit);
    hook_suppressed = 0;
    if (!quick) return 0;
    fuzz::write_file(s.cell_dir + "/term", term, term_len);
    fuzz::write_file(s.cell_dir + "/netterm", term, term_len);
    fuzz::write_file(s.cell_dir + "/annotations", anno, anno_len);
    fuzz::write_file(s.cell_dir + "/nor", nor, nor_len);

    CellNode *node = where == 0 ? &s.root : &s.sub;
    current_cell_key = s.key;
    foreign_cell = 0;
    window[XL] = -25 * samples, window[XR] = 35 * samples, window[YB] = -15 * samples, window[YT] = 45 * samples;
    cell_bbox = {-30 * samples, 40 * samples, -20 * samples, 50 * samples};
    clear_placements();
    place(s, where, unexpanded, m);
    try {
        if (node->kind != 1) read_terms(node);
        if (node != root_node) read_hier_terms(node);
        if (has_placements[expanded_placements] && node->kind != 1 && stream_has_data(current_cell_key, "nor", 1)) {
            if (discretize)
                disc_nor_elements();
            else
                read_nor_elements();
        }
        _dmCloseCellStreams(s.key, DM_COMPLETE);
    } catch (const RunExit &) {
        reconnect(s);
    }
    numbering_terminal = 0;
    terminal_slot = no_terminal_slot;
    terminal_number = 0;
    geo_bxx.term_no = 0;
    clear_placements();
    return 0;
}
