// Check-out of cells: name, view, version status and mode tests, creation of
// a new cell directory, and the table of checked-out cell keys with its
// indexes by address and by project handle, cell name and view.
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "dmcellidx.h"
#include "dmint.h"

namespace {

constexpr int max_cells = 10240;
_DmHandleTable<DmCellKey, max_cells> cells("_dmMk_cellkey", "cells");
// The keys of the table by their address, entered by the maker, and by
// their project handle, cell name and view, entered by dmCheckOut once the
// names are set. A full table fills each to less than two thirds, where
// probes stay short.
constexpr std::size_t index_slots = 16384;
static_assert(index_slots > max_cells);
_DmCellIndex<index_slots> live_keys;
_DmCellIndex<index_slots> checked_out;

bool has_names(const DmCellKey *key) { return key->cell && key->view; }
std::uint32_t names_hash(const DmCellKey *key) { return _dmCellNamesHash(key->project, key->cell, key->view); }

const char *const view_names[] = {"layout", "circuit", "floorplan"};
const char *const version_statuses[] = {DM_ACTUAL, DM_WORKING, DM_BACKUP, DM_DERIVED};

// 1 with dmerrno found when path exists, else 0 with dmerrno missing.
int exists_as(const char *path, int found, int missing) {
    struct stat st;
    const bool exists = stat(path, &st) == 0;
    dmerrno = exists ? found : missing;
    return exists ? 1 : 0;
}

}  // namespace

bool _dmValidVersionStatus(const char *versionstatus) {
    if (!versionstatus) return false;
    for (const char *s : version_statuses)
        if (std::strcmp(s, versionstatus) == 0) return true;
    return false;
}

int _dmValidView(const char *view) {
    for (int i = 0; view && i < 3; ++i)
        if (std::strcmp(view, view_names[i]) == 0) return i;
    return _dmFail(DM_ERR_BADVIEW, view ? view : "");
}

int _dmExistCell(DmProjectKey *project, char *cell, const char *view) {
    int valid = _dmTestName(project, cell);
    if (valid < 0) return -1;
    if (valid == 1) return _dmFail(DM_ERR_BADNAME, cell);
    if (_dmValidView(view) < 0) return -1;
    char path[DM_MAXPATHLEN];
    if (_dmSprintf(path, "%s/%s/%s", project->projpath, view, cell) != 0)
        return _dmFail(DM_ERR_SYSCALL, cell);
    return exists_as(path, DM_ERR_CELLEXISTS, DM_ERR_NOCELL);
}

int _dmExistView(DmProjectKey *project, const char *view) {
    if (_dmValidView(view) < 0) return -1;
    char path[DM_MAXPATHLEN];
    if (_dmSprintf(path, "%s/%s", project->projpath, view) != 0)
        return _dmFail(DM_ERR_SYSCALL, view);
    return exists_as(path, DM_ERR_VIEWEXISTS, DM_ERR_NOVIEW);
}

DmCellKey *dmCheckOut(DmProjectKey *project, char *cell, const char *versionstatus,
                      int versionnumber, const char *view, int mode) {
    if (_dmValidProjectKey(project) != 0) return _dmFail(DM_ERR_BADKEY, "project key");
    int exists = _dmExistCell(project, cell, view);
    if (exists < 0) return nullptr;
    if (_dmCellCheckedOut(project, cell, view) != 0) return _dmFail(DM_ERR_CHECKEDOUT, cell);
    if (!_dmValidVersionStatus(versionstatus))
        return _dmFail(DM_ERR_BADARG, versionstatus ? versionstatus : "");

    const int asked = mode;
    if (mode == DM_CO_OVERWRITE) mode = DM_CO_UPDATE;
    if (mode != DM_CO_READONLY && mode != DM_CO_UPDATE && mode != DM_CO_ATTACH)
        return _dmFail(DM_ERR_BADARG, "mode");
    if (mode == DM_CO_UPDATE && std::strcmp(versionstatus, DM_WORKING) != 0 &&
        std::strcmp(versionstatus, DM_DERIVED) != 0)
        return _dmFail(DM_ERR_BADARG, "mode");

    char path[DM_MAXPATHLEN];
    if (_dmSprintf(path, "%s/%s/%s", project->projpath, view, cell) != 0)
        return _dmFail(DM_ERR_SYSCALL, "dmCheckOut");
    if (!exists) {
        if (mode != DM_CO_UPDATE) return _dmFail(DM_ERR_NOCELL, cell);
        if (mkdir(path, 0777) != 0) return _dmFail(DM_ERR_SYSCALL, "dmCheckOut");
        mode |= DM_CO_CREATED;
    } else if (asked == DM_CO_OVERWRITE) {
        _dmRmDirContents(project, path);
    }

    DmCellKey *key = _dmMk_cellkey();
    key->project = project;
    key->cell = _dmStrSave(cell);
    key->versionstatus = _dmStrSave(versionstatus);
    key->versionnumber = versionnumber;
    key->view = _dmStrSave(view);
    key->mode = mode;
    if (!key->cell || !key->versionstatus || !key->view) {
        // Out of the table first: the fatal path checks in every key left.
        _dmRm_cellkey(key);
        cells.out_of_memory();
    }
    checked_out.add(key, names_hash(key));
    return key;
}

DmCellKey *_dmMk_cellkey() {
    DmCellKey *key = cells.make();
    live_keys.add(key, _dmCellAddressHash(key));
    return key;
}

void _dmRm_cellkey(DmCellKey *key) {
    if (has_names(key)) checked_out.remove(key, names_hash(key));
    live_keys.remove(key, _dmCellAddressHash(key));
    cells.remove(key);
    std::free(key->cell);
    std::free(key->versionstatus);
    std::free(key->view);
    std::free(key);
}

// Valid: the live key at its own index. The address is looked up first, so
// a released (freed) key is never read.
int _dmValidCellKey(DmCellKey *key) {
    const auto same = [key](const DmCellKey *k) { return k == key; };
    if (key && live_keys.find(_dmCellAddressHash(key), same) && key->index >= 0 && key->index <= cells.top &&
        cells.entry[key->index] == key)
        return 0;
    dmerrno = DM_ERR_BADKEY;
    return -1;
}

void _dmForgetCells() { cells.release_each(_dmRm_cellkey); }

void _dmReleaseProjectCells(const DmProjectKey *project) {
    cells.release_each([project](DmCellKey *key) {
        if (key->project != project) return;
        _dmReleaseCellStreams(key);
        _dmRm_cellkey(key);
    });
}

int _dmCellCheckedOut(DmProjectKey *project, const char *cell, const char *view) {
    const auto same = [=](const DmCellKey *k) {
        return k->project == project && std::strcmp(k->cell, cell) == 0 && std::strcmp(k->view, view) == 0;
    };
    if (!cell || !view || !checked_out.find(_dmCellNamesHash(project, cell, view), same)) return 0;
    dmerrno = DM_ERR_CHECKEDOUT;
    return -1;
}

int _dmAnyCellOpen() { return cells.top >= 0 ? 1 : 0; }

void _dmCheckInAll(int mode) {
    cells.release_each([mode](DmCellKey *key) { dmCheckIn(key, mode); });
}
