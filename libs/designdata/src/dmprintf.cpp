// Formatted text on an open stream.
#include <cstdarg>
#include <cstdio>

#include "dmint.h"

// Formatted output and input on a stream key's file; dmScanf passes the count from vfscanf through
// unchanged, EOF included.
int dmPrintf(DmStreamKey *skey, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    int n = std::vfprintf(skey->fp, format, ap);
    va_end(ap);
    // The error flag is sticky, so any earlier failure on this stream also gives -1.
    return std::ferror(skey->fp) ? -1 : n;
}

int dmScanf(DmStreamKey *skey, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    int n = std::vfscanf(skey->fp, format, ap);
    va_end(ap);
    return n;
}
