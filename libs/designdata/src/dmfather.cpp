// The father iterator: a table per project and view of the cells that call
// each cell, built from the "mc" files at the first father query and walked
// by a cursor per cell.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "dmint.h"

namespace {

// One built table: its nodes in list order and an index by name (the first
// node of a name wins, as a walk of the list would find it).
struct FatherTable {
    std::string abspath;
    int view = 0;
    DmFatherNode *nodes = nullptr;
    DmFatherNode *last = nullptr;
    std::unordered_map<std::string, DmFatherNode *> index;
    ~FatherTable() { _dmFreeFatherTable(nodes); }
};

std::vector<std::unique_ptr<FatherTable>> tables;
FatherTable *current = nullptr;  // the table of the last query, or the one being built

bool add_node(const char *name) {
    DmFatherNode *node = _dmNewFatherNode();
    if (!node) return false;
    std::strcpy(node->name, name);  // at most DM_MAXNAME characters: a path name
    try {
        current->index.emplace(node->name, node);
    } catch (const std::bad_alloc &) {
        return _dmFail(DM_ERR_NOCORE, "_dmFatherCell") == 0;
    }
    return true;
}

// Adds caller to the front of the callee's fathers unless it is there.
bool add_father(DmFatherNode *callee, DmFatherNode *caller) {
    for (DmFatherEntry *e = callee->fathers; e; e = e->next)
        if (e->node == caller) return true;
    auto *entry = static_cast<DmFatherEntry *>(std::calloc(1, sizeof(DmFatherEntry)));
    if (!entry) return _dmFail(DM_ERR_NOCORE, "_dmFatherCell") == 0;
    entry->node = caller;
    entry->next = callee->fathers;
    callee->fathers = entry;
    return true;
}

// Reads the model calls of every listed cell into the table being built.
bool enter_calls(DmProjectKey *project, char **cells, int view) {
    for (char **cell = cells; *cell; ++cell) {
        if (!_dmPathName(*cell)) continue;  // never used to form a path
        _DmCallReader reader;
        int opened = reader.open(project, *cell, view, "_dmFatherCell");
        if (opened < 0) return false;
        if (opened == 0) continue;
        DmFatherNode *caller = _dmFatherNode(*cell);
        if (!caller) return _dmFail2(DM_ERR_NOCELL, "_dmFatherCell", *cell) == 0;
        while (const char *called = reader.next()) {
            DmFatherNode *callee = _dmFatherNode(called);
            if (callee && !add_father(callee, caller)) return false;
        }
        if (reader.failed()) return false;
    }
    return true;
}

}  // namespace

DmFatherNode *_dmNewFatherNode() {
    auto *node = static_cast<DmFatherNode *>(std::calloc(1, sizeof(DmFatherNode)));
    if (!node) return _dmFail(DM_ERR_NOCORE, "_dmFatherCell");
    if (current->last)
        current->last->next = node;
    else
        current->nodes = node;
    current->last = node;
    return node;
}

DmFatherNode *_dmFatherNode(const char *name) {
    if (!current || !name) return nullptr;
    auto it = current->index.find(name);
    return it == current->index.end() ? nullptr : it->second;
}

void _dmForgetFatherTables() {
    current = nullptr;
    tables.clear();
}

void _dmFreeFatherTable(DmFatherNode *table) {
    while (DmFatherNode *node = table) {
        table = node->next;
        while (DmFatherEntry *entry = node->fathers) {
            node->fathers = entry->next;
            std::free(entry);
        }
        std::free(node);
    }
}

int _dmBuildFatherTable(DmProjectKey *project, const char *view) {
    const int v = _dmValidView(view);
    if (v < 0) return -1;
    for (const auto &table : tables) {
        if (table->view == v && table->abspath == project->abspath) {
            current = table.get();
            return 0;
        }
    }
    auto **cells = project->celllist[v]
                       ? project->celllist[v]
                       : static_cast<char **>(dmGetMetaDesignData(DM_META_CELLLIST, project, view));
    if (!cells) return -1;
    auto **imported = project->implist[v] ? project->implist[v]
                                          : static_cast<DmImportedCell **>(dmGetMetaDesignData(
                                                DM_META_IMPORTED, project, view));
    if (!imported) return -1;

    std::unique_ptr<FatherTable> table;
    try {
        table = std::make_unique<FatherTable>();
        table->abspath = project->abspath;
        table->view = v;
        tables.reserve(tables.size() + 1);
    } catch (const std::bad_alloc &) {
        return _dmFail(DM_ERR_NOCORE, "_dmFatherCell");
    }
    current = table.get();
    bool built = true;
    for (char **cell = cells; built && *cell; ++cell)
        if (_dmPathName(*cell)) built = add_node(*cell);
    for (DmImportedCell **entry = imported; built && *entry; ++entry)
        if (_dmPathName((*entry)->local_name)) built = add_node((*entry)->local_name);
    if (!built || !enter_calls(project, cells, v)) {
        current = nullptr;  // the nodes made so far go with the table
        return -1;
    }
    for (DmFatherNode *node = table->nodes; node; node = node->next) node->cursor = node->fathers;
    tables.push_back(std::move(table));
    return 0;
}

char *_dmFatherCell(DmProjectKey *project, const char *cell, const char *view) {
    if (_dmValidProjectKey(project) != 0) return _dmFail(DM_ERR_BADKEY, "_dmFatherCell");
    if (_dmBuildFatherTable(project, view) != 0) return nullptr;
    DmFatherNode *node = _dmFatherNode(cell);
    if (!node) return _dmFail2(DM_ERR_NOCELL, "_dmFatherCell", cell ? cell : "");
    if (DmFatherEntry *entry = node->cursor) {
        node->cursor = entry->next;
        return entry->node->name;
    }
    node->cursor = node->fathers;  // the next query starts over
    dmerrno = DM_ERR_NOFATHER;
    return nullptr;
}
