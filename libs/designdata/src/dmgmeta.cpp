// The single entry for project metadata, dmGetMetaDesignData: cell lists,
// imported-cell lists, the project list, cell equivalences, process data
// and process files; and the release of the lists a project handle caches.
#include <cstdarg>
#include <cstdint>

#include "dmint.h"

void *dmGetMetaDesignData(int type, DmProjectKey *project, ...) {
    va_list ap;
    va_start(ap, project);
    void *result = nullptr;
    switch (type) {
    case DM_META_IMPORTED:
        result = _dmImportedCelllist(project, va_arg(ap, const char *));
        break;
    case DM_META_CELLEQ:  // its three arguments are not used
        result = _dmCellEquivalence();
        break;
    case DM_META_PROCESS:
        result = _dmGetProcess(project);
        break;
    case DM_META_CELLLIST:
        result = _dmCelllist(project, va_arg(ap, const char *));
        break;
    case DM_META_PROJLIST:
        result = _dmProjectlist(project);
        break;
    case DM_META_PROCPATH:
        result = _dmProcPath(project, va_arg(ap, const char *));
        break;
    case DM_META_ISROOT: {
        const char *cell = va_arg(ap, const char *);
        const char *view = va_arg(ap, const char *);
        // The int result 1, 0 or -1 travels in the pointer.
        result = reinterpret_cast<void *>(static_cast<std::intptr_t>(_dmCellIsRoot(project, cell, view)));
        break;
    }
    case DM_META_FATHER: {
        const char *cell = va_arg(ap, const char *);
        const char *view = va_arg(ap, const char *);
        result = _dmFatherCell(project, cell, view);
        break;
    }
    default:  // unknown types answer NULL and report nothing
        break;
    }
    va_end(ap);
    return result;
}

void _dmFreeProjectLists(DmProjectKey *project) {
    for (int v = 0; v < 3; ++v) {
        _dmFreeCelllist(project->celllist[v]);
        _dmFreeImportedCelllist(project->implist[v]);
        project->celllist[v] = nullptr;
        project->implist[v] = nullptr;
    }
}
