// Closing of streams; the quit mode empties what was opened for writing.
#include <cstdio>

#include "dmint.h"

int dmCloseStream(DmStreamKey *skey, int mode) {
    if (!skey) return _dmFail(DM_ERR_BADKEY, "dmCloseStream");
    if (mode < DM_CONTINUE || mode > DM_QUIT) return _dmFail(DM_ERR_BADARG, "dmCloseStream");
    if (skey->fp) {
        int failed = std::fclose(skey->fp);
        // The file is gone either way; a later close must not close it again.
        skey->fp = nullptr;
        if (failed) return _dmFail(DM_ERR_SYSCALL, "dmCloseStream");
    }
    // The stored mode has 'b' second: a stream opened "r+" (stored "rb+") stays.
    if (mode == DM_QUIT && _dmAsksForWriting(skey->mode))
        _dmTouchStream(skey->key, skey->stream);
    _dmRm_streamkey(skey);
    return 0;
}

void _dmTouchStream(DmCellKey *key, const char *stream) {
    char path[DM_MAXPATHLEN];
    if (_dmCellFilePath(path, key, stream) != 0) return;
    _DmDescriptor file(_dmOpenRegular(path, "w"));
}
