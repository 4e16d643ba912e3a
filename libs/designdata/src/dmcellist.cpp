// The cell list of a view: projpath/view/celllist read into the project
// handle's per-view cache, which every query for that view replaces.
#include <cstdio>
#include <cstdlib>

#include "dmint.h"

namespace {

void free_name(char *name) { std::free(name); }

}  // namespace

void _dmFreeCelllist(char **list) {
    if (!list) return;
    for (char **p = list; *p; ++p) std::free(*p);
    std::free(list);
}

char **_dmCelllist(DmProjectKey *project, const char *view) {
    int v = _dmValidView(view);
    if (v < 0) return nullptr;
    if (_dmValidProjectKey(project) != 0) return _dmFail(DM_ERR_BADKEY, "project key");
    _dmFreeCelllist(project->celllist[v]);
    project->celllist[v] = nullptr;

    char path[DM_PROJFILELEN];
    if (_dmSprintf(path, "%s/%s/celllist", project->projpath, view) != 0)
        return _dmFail(DM_ERR_SYSCALL, "_dmCelllist");
    _DmFile fp(std::fopen(path, "r"));
    if (!fp) return _dmFail(DM_ERR_NOCELLLIST, "_dmCelllist");

    _DmListBuilder<char, free_name> names;
    char token[272];  // names of at most 271 characters; longer ones are cut
    while (_dmReadToken(fp.get(), token, sizeof token) >= 0) {
        if (names.size() == DM_MAXCELLS) _dmFatal("_dmCelllist: too many cells", "", "");
        char *name = _dmStrSave(token);
        if (!name || !names.add(name)) {
            std::free(name);
            return _dmFail(DM_ERR_NOCORE, "_dmCelllist");
        }
    }
    char **list = names.release();
    if (!list) return _dmFail(DM_ERR_NOCORE, "_dmCelllist");
    project->celllist[v] = list;
    return list;
}
