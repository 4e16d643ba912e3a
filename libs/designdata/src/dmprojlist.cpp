// The project list projpath/projlist: paths of related projects, held in one
// library-wide array that every query fills anew.
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "dmint.h"

namespace {

char *project_list[128];  // at most 127 paths and the terminating NULL

}  // namespace

void _dmForgetProjectList() {
    for (char *&entry : project_list) {
        std::free(entry);
        entry = nullptr;
    }
}

char **_dmProjectlist(DmProjectKey *project) {
    char path[DM_PROJFILELEN];
    if (_dmSprintf(path, "%s/projlist", project->projpath) != 0)
        return _dmFail(DM_ERR_SYSCALL, "_dmProjectlist");
    _DmFile fp(std::fopen(path, "r"));
    if (!fp) return _dmFail(DM_ERR_NOPROJLIST, "_dmProjectlist: no projlist");

    // The array stays the one handed out before; its old paths are released.
    _dmForgetProjectList();
    std::size_t n = 0;
    char token[1024];  // paths of at most 1023 characters; longer ones are cut
    while (_dmReadToken(fp.get(), token, sizeof token) >= 0) {
        if (token[0] == '#') continue;  // the token alone, not the rest of the line
        if (n + 1 == std::size(project_list)) _dmFatal("_dmProjectlist: too many projects", "", "");
        if (!(project_list[n] = _dmStrSave(token))) return _dmFail(DM_ERR_NOCORE, "_dmProjectlist");
        ++n;
    }
    return project_list;
}
