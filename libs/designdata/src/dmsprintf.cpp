// The library's own formatter: "%s" and "%d" only, used for paths and hook
// texts. It never writes past the buffer it is given.
#include <cstring>

#include "dmint.h"

int _dmFormat(char *buf, std::size_t size, const char *fmt, const _DmFmtArg *args,
              std::size_t nargs) {
    std::size_t n = 0;     // characters written
    std::size_t next = 0;  // next argument
    bool cut = false;
    auto put = [&](char c) {
        if (n + 1 < size)
            buf[n++] = c;
        else
            cut = true;
    };
    for (const char *p = fmt; *p; ++p) {
        if (*p != '%') {
            put(*p);
            continue;
        }
        char conv = p[1];
        if ((conv == 's' || conv == 'd') && next < nargs) {
            const _DmFmtArg &a = args[next++];
            if (conv == 's') {
                for (const char *s = a.s ? a.s : ""; *s; ++s) put(*s);
            } else {
                // Digits of the magnitude, most significant first; unsigned
                // arithmetic gives the most negative value its true digits.
                unsigned int v = a.d < 0 ? 0u - static_cast<unsigned int>(a.d)
                                         : static_cast<unsigned int>(a.d);
                char digits[12];
                int k = 0;
                do {
                    digits[k++] = static_cast<char>('0' + v % 10);
                    v /= 10;
                } while (v);
                if (a.d < 0) put('-');
                while (k) put(digits[--k]);
            }
            ++p;
            continue;
        }
        if (size) buf[n < size ? n : size - 1] = '\0';
        dmerrno = DM_ERR_INTERNAL;
        _dmError2("_dmSprintf", p + 1);
        return -1;
    }
    if (size) buf[n] = '\0';
    return cut ? DM_FMT_TOO_LONG : 0;
}
