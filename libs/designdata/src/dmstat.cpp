// Status and removal of a cell's stream files, named by stream names that
// stay inside the cell directory.
#include <sys/stat.h>
#include <unistd.h>

#include "dmint.h"

// Status and removal of a cell's stream file, done only after the cell key and the stream name
// pass their checks; dmStat maps the name through _dmStreamFileName, while dmUnlink uses it as
// given.
int dmStat(DmCellKey *key, const char *stream, struct stat *buf) {
    if (_dmValidCellKey(key) != 0) return _dmFail(DM_ERR_BADKEY, "dmStat");
    if (!_dmPathName(stream)) return _dmFail2(DM_ERR_BADARG, "dmStat", stream ? stream : "");
    char path[DM_MAXPATHLEN];
    if (_dmCellFilePath(path, key, _dmStreamFileName(stream)) != 0 || stat(path, buf) != 0) {
        // Only the number is stored here: unlike the checks above, this failure sends no report to
        // the hook.
        dmerrno = DM_ERR_SYSCALL;
        return -1;
    }
    return 0;
}

int dmUnlink(DmCellKey *key, const char *stream) {
    if (_dmValidCellKey(key) != 0) return _dmFail2(DM_ERR_BADKEY, "dmUnlink: stream", stream);
    if (!_dmPathName(stream)) return _dmFail2(DM_ERR_BADARG, "dmUnlink", stream ? stream : "");
    char path[DM_MAXPATHLEN];
    if (_dmCellFilePath(path, key, stream) != 0 || unlink(path) != 0) {
        dmerrno = DM_ERR_SYSCALL;
        return -1;
    }
    return 0;
}
