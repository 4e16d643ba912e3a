// The thin wrappers through which the expander reads and writes records and
// opens streams: each first checks for a recorded signal, so that the error
// exit of an interrupt runs between two library calls, never inside one.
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
