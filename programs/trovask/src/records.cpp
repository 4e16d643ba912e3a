// The thin wrappers through which the expander reads and writes records and
// text lines and opens streams: each first checks for a recorded signal, so
// that the error exit of an interrupt runs between two library calls, never
// inside one.
#include <cstdarg>
#include <cstdio>
#include <string>

#include "trovask.h"

int get_record(DmStreamKey *skey, int format) {
    check_signal();
    return dmGetDesignData(skey, format);
}

void put_record(DmStreamKey *skey, int format) {
    check_signal();
    dmPutDesignData(skey, format);
}

DmStreamKey *open_stream(DmCellKey *key, const char *stream, const char *mode) {
    check_signal();
    return dmOpenStream(key, stream, mode);
}

void close_stream(DmStreamKey *skey) { dmCloseStream(skey, DM_COMPLETE); }

void put_text(DmStreamKey *skey, const char *format, ...) {
    check_signal();
    va_list ap;
    va_start(ap, format);
    const int n = std::vfprintf(skey->fp, format, ap);
    va_end(ap);
    if (n < 0 || std::ferror(skey->fp)) {
        // The library's printer reports nothing itself.
        dmerrno = DM_ERR_WRITE;
        dmError(("dmPrintf: " + std::string(skey->stream)).c_str());
    }
}
