// The root test: whether any other cell of a view's cell list calls a cell,
// from the "mc" files of the listed cells, read afresh at every test.
#include <cstring>
#include <string>
#include <vector>

#include "dmint.h"

int _dmCellIsRoot(DmProjectKey *project, const char *cell, const char *view) {
    if (_dmValidProjectKey(project) != 0) return _dmFail(DM_ERR_BADKEY, "_dmCellIsRoot: project key");
    if (_dmViewIndex(view) < 0) return _dmFail(DM_ERR_BADVIEW, "_dmCellIsRoot");
    char path[DM_PROJFILELEN];
    if (_dmSprintf(path, "%s/%s/celllist", project->projpath, view) != 0)
        return _dmFail2(DM_ERR_NOCELLLIST, "_dmCellIsRoot", path);
    _DmFile fp(std::fopen(path, "r"));
    if (!fp) return _dmFail2(DM_ERR_NOCELLLIST, "_dmCellIsRoot", path);
    // Tokens longer than a name are kept long enough to be passed over.
    std::vector<std::string> names;
    char token[DM_MAXPATHLEN];
    while (_dmReadToken(fp.get(), token, sizeof token) >= 0) {
        if (names.size() == DM_MAXCELLS)
            return _dmFail(DM_ERR_NOCORE, "_dmCellIsRoot: too many cells in celllist");
        names.emplace_back(token);
    }
    fp.reset();
    std::vector<char *> list;
    for (std::string &name : names) list.push_back(name.data());
    list.push_back(nullptr);
    return _dmCellIsRootInList(project, cell, view, list.data());
}

int _dmCellIsRootInList(DmProjectKey *project, const char *cell, const char *view, char **list) {
    const int v = _dmViewIndex(view);
    if (v < 0) return _dmFail(DM_ERR_BADVIEW, "_dmCellIsRoot");
    bool found = false;
    for (char **entry = list; entry && *entry; ++entry) {
        if (!found && cell && std::strcmp(*entry, cell) == 0) {
            found = true;  // the cell's own calls do not count
            continue;
        }
        if (!_dmPathName(*entry)) continue;  // never used to form a path
        _DmCallReader reader;
        int opened = reader.open(project, *entry, v, "_dmCellIsRoot");
        if (opened < 0) return -1;
        while (const char *called = opened ? reader.next() : nullptr)
            if (cell && std::strcmp(called, cell) == 0) return 0;
    }
    if (found) return 1;
    return _dmFail2(DM_ERR_NOCELL, "_dmCellIsRoot", cell ? cell : "");
}
