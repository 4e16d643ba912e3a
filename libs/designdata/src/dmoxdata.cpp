// Probes of a project's cell-status file .dmxdata: opening, stat and unlink.
// They report only through the system call's result: whether the file exists
// is itself the answer the programs ask for. A run that reads the file once
// has its first stat's answer again.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "dmint.h"

namespace {

// projpath holds at most 1023 characters, so the name always fits; a path
// that still does not is refused like a name the system would refuse.
bool xdata_path(const DmProjectKey *project, char (&path)[DM_PROJFILELEN]) {
    if (!project || _dmSprintf(path, "%s/%s", project->projpath, ".dmxdata") != 0) {
        errno = ENAMETOOLONG;
        return false;
    }
    return true;
}

}  // namespace

FILE *dmOpenXData(DmProjectKey *project, const char *mode) {
    char path[DM_PROJFILELEN];
    if (!mode || !*mode || !xdata_path(project, path)) return nullptr;
    // The first letter, binary, and update when the mode text asks for it.
    const char open_mode[] = {mode[0], 'b', mode[1] == '+' ? '+' : '\0', '\0'};
    // The writer's file is never reached through a link; the readers' may be.
    if (_dmAsksForWriting(mode)) {
        _dmForgetXDataRead(project);  // what was read of it is about to change
        return _dmOpenRegularFile(path, open_mode);
    }
    return std::fopen(path, open_mode);
}

int dmStatXData(DmProjectKey *project, struct stat *buf) {
    char path[DM_PROJFILELEN];
    if (!xdata_path(project, path)) return -1;
    _DmXDataRead *read = _dmXDataRead(project);
    if (!read) return stat(path, buf);
    if (!read->stat_taken) {
        read->stat_result = stat(path, &read->st);
        read->stat_errno = errno;
        read->stat_taken = true;
    }
    if (read->stat_result == 0)
        *buf = read->st;
    else
        errno = read->stat_errno;
    return read->stat_result;
}

int dmUnlinkXData(DmProjectKey *project) {
    char path[DM_PROJFILELEN];
    if (!xdata_path(project, path)) return -1;
    _dmForgetXDataRead(project);
    return unlink(path);
}
