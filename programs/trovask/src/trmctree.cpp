// The cell tree: the model calls of every cell reached from the root, one
// node per distinct cell with its where-used list, imported cells resolved
// through the imported-cell list, the classification of each cell from the
// cell-status file or from "is_macro" and "devmod", and the work list.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "trovask.h"

CellNode *work_list = nullptr;
int tree_level = 1;
CellNode *image_node = nullptr;
int image_pending = 0;

namespace {

constexpr int table_size = 256;
CellNode *cell_table[table_size];

// Everything the tree is made of, owned here and released together by
// free_cell_tree: its nodes, its model calls and the names saved for them.
struct FreeString {
    void operator()(char *s) const { std::free(s); }
};
std::vector<std::unique_ptr<CellNode>> node_store;
std::vector<std::unique_ptr<InstanceRef>> instance_store;
std::vector<std::unique_ptr<char, FreeString>> string_store;

CellNode *lookup(DmProjectKey *proj, const char *name, int bucket) {
    for (CellNode *n = cell_table[bucket]; n; n = n->hash_next)
        if (n->project == proj && n->name && std::strcmp(n->name, name) == 0) return n;
    return nullptr;
}

void push_work(CellNode *node) {
    node->next = work_list;
    work_list = node;
}

// The root is not in the cell table: a call that reaches it again would
// check it out a second time, so it is reported as the recursion it is.
void refuse_root(DmProjectKey *proj, const char *name) {
    if (root_node && proj == root_node->project && std::strcmp(name, root_node->name) == 0)
        errexit(13, name);
}

InstanceRef *new_instance(CellNode *parent) {
    instance_store.push_back(std::make_unique<InstanceRef>());
    InstanceRef *r = instance_store.back().get();
    r->parent = parent;
    r->inst_name = save_string(geo_mc.inst_name);
    for (int i = 0; i < 6; ++i) r->m[i] = geo_mc.mtx[i];
    r->dx = geo_mc.dx, r->nx = geo_mc.nx, r->dy = geo_mc.dy, r->ny = geo_mc.ny;
    if (samples > 1) {
        r->m[2] = checked_coord(1LL * r->m[2] * samples), r->m[5] = checked_coord(1LL * r->m[5] * samples);
        r->dx = checked_coord(1LL * r->dx * samples), r->dy = checked_coord(1LL * r->dy * samples);
    }
    return r;
}

// Checks the cell out under its name; the node then holds the key's name.
void check_out(CellNode *node, const char *name) {
    refuse_root(node->project, name);
    std::vector<char> copy(name, name + std::strlen(name) + 1);  // the library may cut it
    node->cell_key = dmCheckOut(node->project, copy.data(), DM_ACTUAL, 0, "layout", DM_CO_READONLY);
    node->name = node->cell_key->cell;
    set_cell_kind(node);
}

// First use of a node: it becomes the image cell, goes on the work list
// without descent, or waits on the caller's list to be descended into.
void first_use(CellNode *node, InstanceRef *r, bool imported, std::vector<CellNode *> &descend) {
    node->first_use = r;
    node->last_use = r;
    if (image_pending) {
        image_pending = 0;
        if (tree_level == 1 && !discretize && !stream_has_data(node->cell_key, "mc", 1) &&
            !stream_has_data(node->cell_key, "term", 1)) {
            image_node = node;
            return;
        }
    }
    if (node->kind == 1 || expand_depth == 1 || (local_only && imported))
        push_work(node);
    else
        descend.push_back(node);
}

void append_use(CellNode *node, InstanceRef *r) {
    if (node == image_node) {
        // Called again: no longer an image, expanded as any other cell.
        image_node = nullptr;
        push_work(node);
    }
    node->last_use->next_use = r;
    image_pending = 0;
    node->last_use = r;
}

void add_imported_call(CellNode *node, InstanceRef *r, const char *called, int bucket,
                       std::vector<CellNode *> &descend) {
    DmProjectKey *calling = node->cell_key->project;
    DmImportedCell *e = find_imported_cell(calling, called);
    DmProjectKey *remote_project = dmOpenProject(e->remote_path, DM_PROJ_READ);
    CellNode *local = new_cell_node(calling, bucket);
    local->name = save_string(e->local_name);
    r->child_name = local->name;

    const int remote_bucket = cell_hash(e->remote_name);
    CellNode *remote = lookup(remote_project, e->remote_name, remote_bucket);
    if (!remote) {
        remote = new_cell_node(remote_project, remote_bucket);
        check_out(remote, e->remote_name);
    }
    if (imported_kind_matches(remote, local)) {
        local->next = remote;
        if (remote->first_use)
            append_use(remote, r);
        else
            first_use(remote, r, true, descend);
    } else {
        local->cell_key = remote->cell_key;
        first_use(local, r, true, descend);
    }
}

// One model call of node, just read into geo_mc.
void add_call(CellNode *node, std::vector<CellNode *> &descend) {
    InstanceRef *r = new_instance(node);
    const bool imported = geo_mc.imported != 0;
    const char *called = geo_mc.cell_name;
    DmProjectKey *calling = node->cell_key->project;
    const int bucket = cell_hash(called);

    if (CellNode *found = lookup(calling, called, bucket)) {
        r->child_name = found->name;
        if (found->first_use)
            append_use(found, r);
        else if (imported && !found->cell_key && found->next)
            append_use(found->next, r);  // a local entry standing for a remote node
        else
            first_use(found, r, imported, descend);
        return;
    }
    if (imported) {
        add_imported_call(node, r, called, bucket, descend);
        return;
    }
    CellNode *child = new_cell_node(calling, bucket);
    check_out(child, called);
    r->child_name = child->name;
    first_use(child, r, false, descend);
}

bool call_outside_window() {
    return geo_mc.bxr <= window[XL] || geo_mc.bxl >= window[XR] || geo_mc.byt <= window[YB] ||
           geo_mc.byb >= window[YT];
}

// Macro and device-model flags and the mask set of a cell-status line.
struct StatusClass {
    bool macro = false;
    bool devmod = false;
    short all_masks = 1;
    std::uint64_t mask_set = 0;
};

std::uint64_t parse_mask_list(const char *list) {
    std::uint64_t set = 0;
    char *end = nullptr;
    for (const char *p = list; *p; p = end) {
        const long n = std::strtol(p, &end, 10);
        if (end == p) break;
        if (n >= 0 && n <= 63) set |= std::uint64_t{1} << n;
    }
    return set;
}

StatusClass classify_status(const DmCellStatus &st) {
    StatusClass c;
    if (st.celltype == 2) {
        c.macro = true;
    } else if (st.celltype == 3 || st.celltype == 4) {
        c.devmod = probe_devmod != 0;
        c.macro = st.interfacetype != 1;
    }
    if (st.interfacetype == 3 && (c.macro || !linear_mode)) {
        if (!c.macro) c.macro = c.devmod = true;
        c.all_masks = 0;
        c.mask_set = parse_mask_list(st.masks ? st.masks : "");
    }
    return c;
}

short kind_of(bool devmod, bool macro) {
    if (devmod) return macro || hier_mode == 2 ? 2 : 1;
    if (linear_mode || macro) return 0;
    return static_cast<short>(hier_mode);
}

// Looks the cell up in its project's cell-status file; false without a file.
bool read_status(DmProjectKey *proj, char *name, DmCellStatus &st, int &found) {
    struct stat sb;
    if (dmStatXData(proj, &sb) != 0) return false;
    st = DmCellStatus{};
    st.name = name;
    found = dmGetCellStatus(proj, &st);
    return true;
}

// The "is_macro" stream: a flag, then a word of '+'-joined mask names.
void read_is_macro(CellNode *node, bool &macro) {
    hook_suppressed = 1;
    DmStreamKey *skey = dmOpenStream(node->cell_key, "is_macro", "r");
    hook_suppressed = 0;
    if (!skey) return;
    int flag = 0;
    const int n = std::fscanf(skey->fp, "%d%1023s", &flag, path_buffer);
    macro = n >= 1 && flag != 0;
    if (n == 2 && flag != 0) {
        node->all_masks = 0;
        for (char *name = path_buffer; *name;) {
            char *plus = std::strchr(name, '+');
            if (plus) *plus = '\0';
            if (!*name) break;  // an empty name ends the list
            for (int i = 0; i < process->nomasks; ++i) {
                if (std::strcmp(process->mask_name[i], name) == 0) {
                    if (i <= 63) node->mask_set |= std::uint64_t{1} << i;
                    break;
                }
            }
            if (!plus) break;
            name = plus + 1;
            if (!*name) break;
        }
    }
    close_stream(skey);
}

}  // namespace

int cell_hash(const char *name) {
    unsigned sum = 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p; ++p) sum += *p;
    return static_cast<int>(sum % table_size);
}

char *save_string(const char *text) {
    if (!text || !*text) return nullptr;
    std::unique_ptr<char, FreeString> copy(strdup(text));
    if (!copy) errexit(6, "");
    string_store.push_back(std::move(copy));
    return string_store.back().get();
}

CellNode *make_cell_node() {
    node_store.push_back(std::make_unique<CellNode>());
    return node_store.back().get();
}

CellNode *new_cell_node(DmProjectKey *proj, int bucket) {
    CellNode *node = make_cell_node();
    node->all_masks = 1;
    node->project = proj;
    node->hash_next = cell_table[bucket];
    cell_table[bucket] = node;
    return node;
}

void free_cell_tree() {
    for (CellNode *&head : cell_table) head = nullptr;
    // Vectors emptied by a swap give their memory back too.
    std::vector<std::unique_ptr<CellNode>>().swap(node_store);
    std::vector<std::unique_ptr<InstanceRef>>().swap(instance_store);
    std::vector<std::unique_ptr<char, FreeString>>().swap(string_store);
    work_list = nullptr;
    tree_level = 1;
    image_node = nullptr;
    image_pending = 0;
}

void build_cell_tree(CellNode *node, int skip) {
    std::vector<CellNode *> descend;
    current_cell_key = node->cell_key;  // the cell a range error names
    DmStreamKey *mc = open_stream(node->cell_key, "mc", "r");
    while (get_record(mc, GEO_MC) > 0) {
        if (tree_level == 1 && window_mode && call_outside_window()) continue;
        if (image_name && std::strcmp(geo_mc.inst_name, image_name) == 0) {
            if (skip || tree_level == expand_depth || (local_only && geo_mc.imported)) {
                if (verbose >= 2)
                    std::fprintf(stderr, "-- skipping image on level %d in cell \"%s\"\n", tree_level,
                                 node->cell_key->cell);
                continue;
            }
            if (verbose >= 2)
                std::fprintf(stderr, "-- proc'ing image on level %d in cell \"%s\"\n", tree_level,
                             node->cell_key->cell);
            image_pending = 1;
            skip = 1;
        }
        add_call(node, descend);
    }
    close_stream(mc);
    ++tree_level;
    for (auto it = descend.rbegin(); it != descend.rend(); ++it) {
        push_work(*it);
        build_cell_tree(*it, skip);
        current_cell_key = node->cell_key;
    }
    --tree_level;
}

void set_cell_kind(CellNode *node) {
    bool macro = false, devmod = false;
    DmCellStatus st;
    int found = 1;
    if (read_status(node->project, node->name, st, found)) {
        const StatusClass c = classify_status(st);
        macro = c.macro, devmod = c.devmod;
        node->all_masks = c.all_masks, node->mask_set = c.mask_set;
    } else {
        read_is_macro(node, macro);
        if (probe_devmod) devmod = has_device_model(node->project, node->name) != 0;
    }
    node->kind = kind_of(devmod, macro);
}

int has_device_model(DmProjectKey *proj, char *name) {
    hook_suppressed = 1;
    DmCellKey *key = dmCheckOut(proj, name, DM_WORKING, 0, "circuit", DM_CO_READONLY);
    hook_suppressed = 0;
    if (!key) return 0;
    struct stat sb;
    const int r = dmStat(key, "devmod", &sb);
    dmCheckIn(key, DM_COMPLETE);
    return r == 0;
}

int imported_kind_matches(CellNode *remote, CellNode *local) {
    DmCellStatus st;
    int found = 1;
    if (!read_status(local->project, local->name, st, found) || found != 0 || st.celltype == 5)
        return 1;
    const StatusClass c = classify_status(st);
    local->kind = kind_of(c.devmod, c.macro);
    const bool same_masks = c.all_masks ? remote->all_masks != 0
                                        : !remote->all_masks && remote->mask_set == c.mask_set;
    if (local->kind == remote->kind && same_masks) return 1;
    local->all_masks = c.all_masks;
    local->mask_set = c.mask_set;
    return 0;
}

DmImportedCell *find_imported_cell(DmProjectKey *proj, const char *local_name) {
    DmImportedCell **list = proj->implist[DM_LAYOUT];
    if (!list) list = static_cast<DmImportedCell **>(dmGetMetaDesignData(DM_META_IMPORTED, proj, "layout"));
    for (DmImportedCell **e = list; e && *e; ++e)
        if (std::strcmp((*e)->local_name, local_name) == 0) return *e;
    errexit(15, local_name);
    return nullptr;
}

void check_recursion(CellNode *root) {
    // Depth-first over the callers of each cell: a caller met again while
    // it is still on the walk calls itself below itself.
    enum : char { unseen = 0, on_walk = 1, done = 2 };
    std::unordered_map<const CellNode *, char> state;
    struct Frame {
        CellNode *node;
        InstanceRef *next;
    };
    std::vector<Frame> walk;
    auto visit = [&](CellNode *n) {
        state[n] = on_walk;
        walk.push_back({n, n->first_use});
    };
    for (CellNode *start = work_list; start; start = start->next) {
        if (start == root || state[start] != unseen) continue;
        visit(start);
        while (!walk.empty()) {
            check_signal();
            Frame &top = walk.back();
            if (!top.next) {
                state[top.node] = done;
                walk.pop_back();
                continue;
            }
            CellNode *caller = top.next->parent;
            top.next = top.next->next_use;
            const char s = state[caller];
            if (s == on_walk) errexit(13, caller->name);
            if (s == unseen) visit(caller);
        }
    }
}
