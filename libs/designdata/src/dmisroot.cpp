// The root test: whether any other cell of a view's cell list calls a cell,
// from the "mc" files of the listed cells, read afresh at every test.
#include <cstring>
#include <string>
#include <vector>

#include "dmint.h"

int _dmReadCellNames(DmProjectKey *project, const char *view, const char *context,
                     std::string &path, std::vector<std::string> &names) {
    char file[DM_PROJFILELEN];
    const int cut = _dmSprintf(file, "%s/%s/celllist", project->projpath, view);
    path = file;
    if (cut != 0) return _dmFail2(DM_ERR_NOCELLLIST, context, file);
    _DmFile fp(std::fopen(file, "r"));
    if (!fp) return _dmFail2(DM_ERR_NOCELLLIST, context, file);
    names.clear();
    std::string token;
    while (_dmReadToken(fp.get(), token)) {
        if (names.size() == DM_MAXCELLS)
            return _dmFail(DM_ERR_NOCORE, (std::string(context) + ": too many cells in celllist").c_str());
        names.push_back(token);
    }
    return 0;
}

std::vector<char *> _dmNameList(std::vector<std::string> &names) {
    std::vector<char *> list;
    list.reserve(names.size() + 1);
    for (std::string &name : names) list.push_back(name.data());
    list.push_back(nullptr);
    return list;
}

int _dmCellIsRoot(DmProjectKey *project, const char *cell, const char *view) {
    if (_dmValidProjectKey(project) != 0) return _dmFail(DM_ERR_BADKEY, "_dmCellIsRoot: project key");
    if (_dmViewIndex(view) < 0) return _dmFail(DM_ERR_BADVIEW, "_dmCellIsRoot");
    std::string path;
    std::vector<std::string> names;
    if (_dmReadCellNames(project, view, "_dmCellIsRoot", path, names) != 0) return -1;
    return _dmCellIsRootInList(project, cell, view, _dmNameList(names).data());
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
        if (reader.failed()) return -1;
    }
    if (found) return 1;
    return _dmFail2(DM_ERR_NOCELL, "_dmCellIsRoot", cell ? cell : "");
}
