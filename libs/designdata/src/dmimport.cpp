// The imported-cell list of a view: projpath/view/quenlitlist, one line per
// imported cell (local name, remote name, remote project path), read into the
// project handle's per-view cache, which every query for that view replaces.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dmint.h"

void _dmFreeImportedCell(DmImportedCell *entry) {
    if (!entry) return;
    std::free(entry->local_name);
    std::free(entry->remote_name);
    std::free(entry->remote_path);
    std::free(entry);
}

void _dmFreeImportedCelllist(DmImportedCell **list) {
    if (!list) return;
    for (DmImportedCell **p = list; *p; ++p) _dmFreeImportedCell(*p);
    std::free(list);
}

namespace {

// A new entry with copies of the three fields; NULL when memory is exhausted.
DmImportedCell *make_entry(const char *local, const char *remote, const char *path) {
    auto *entry = static_cast<DmImportedCell *>(std::calloc(1, sizeof(DmImportedCell)));
    if (!entry) return nullptr;
    entry->local_name = _dmStrSave(local);
    entry->remote_name = _dmStrSave(remote);
    entry->remote_path = _dmStrSave(path);
    if (!entry->local_name || !entry->remote_name || !entry->remote_path) {
        _dmFreeImportedCell(entry);
        return nullptr;
    }
    return entry;
}

}  // namespace

DmImportedCell **_dmImportedCelllist(DmProjectKey *project, const char *view) {
    static const char self[] = "_dmImportedCelllist";
    int v = _dmValidView(view);
    if (v < 0) return nullptr;
    if (_dmValidProjectKey(project) != 0) return _dmFail(DM_ERR_BADKEY, "project key");
    _dmFreeImportedCelllist(project->implist[v]);
    project->implist[v] = nullptr;

    char path[DM_PROJFILELEN];
    if (_dmSprintf(path, "%s/%s/quenlitlist", project->projpath, view) != 0)
        return _dmFail(DM_ERR_SYSCALL, self);
    _DmFile fp(std::fopen(path, "r"));
    if (!fp) return _dmFail(DM_ERR_NOIMPORTLIST, self);

    _DmListBuilder<DmImportedCell, _dmFreeImportedCell> entries;
    char line[3072];  // at most 3070 characters and the line feed
    while (std::fgets(line, sizeof line, fp.get())) {
        // A line without its line feed (the last one, or one too long for
        // the buffer) or without its two separating blanks is refused.
        char *end = std::strchr(line, '\n');
        if (!end) return _dmFail(DM_ERR_BADFORMAT, self);
        *end = '\0';
        char *first = std::strchr(line, ' ');
        char *second = first ? std::strchr(first + 1, ' ') : nullptr;
        if (!second) return _dmFail(DM_ERR_BADFORMAT, self);
        *first = *second = '\0';
        const char *remote_path = _dmExpandEnv(second + 1);
        if (!remote_path) return _dmFail(DM_ERR_BADFORMAT, self);  // does not fit

        if (entries.size() == DM_MAXCELLS) _dmFatal("_dmImportedCelllist: too many imported cells", "", "");
        DmImportedCell *entry = make_entry(line, first + 1, remote_path);
        if (!entry || !entries.add(entry)) {
            _dmFreeImportedCell(entry);
            return _dmFail(DM_ERR_NOCORE, self);
        }
    }
    if (std::ferror(fp.get())) return _dmFail(DM_ERR_BADFORMAT, self);
    DmImportedCell **list = entries.release();
    if (!list) return _dmFail(DM_ERR_NOCORE, self);
    project->implist[v] = list;
    return list;
}
