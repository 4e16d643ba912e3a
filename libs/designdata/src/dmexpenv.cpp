// Environment expansion of the remote project paths of imported cells: "$$"
// stands for '$', "$NAME" and "${NAME}" for the variable's value.
#include <cstdlib>
#include <cstring>

#include "dmint.h"

namespace {

bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

// The cursor stands after the '$'. A longer name than the buffer holds is cut
// to it; the cursor still moves past the whole name.
char *_dmEnvName(const char **cursor) {
    static char name[1024];
    std::size_t n = 0;
    auto put = [&](char c) {
        if (n + 1 < sizeof name) name[n++] = c;
    };
    const char *p = cursor && *cursor ? *cursor : "";
    if (*p == '{') {
        for (++p; *p && *p != '}'; ++p) put(*p);
        if (*p == '}') ++p;
    } else {
        for (; is_name_char(*p); ++p) put(*p);
    }
    name[n] = '\0';
    if (cursor) *cursor = p;
    return name;
}

// NULL for a NULL text, and when the expanded text does not fit the buffer
// (at most 1055 characters); else the expansion, valid until the next call.
char *_dmExpandEnv(const char *text) {
    static char expanded[1056];
    if (!text) return nullptr;
    std::size_t n = 0;
    bool fits = true;
    auto put = [&](const char *s, std::size_t len) {
        if (n + len >= sizeof expanded) {
            fits = false;
            return;
        }
        std::memcpy(expanded + n, s, len);
        n += len;
    };
    for (const char *p = text; *p && fits;) {
        if (*p != '$') {
            put(p++, 1);
        } else if (p[1] == '$') {
            put(p, 1);
            p += 2;
        } else {
            ++p;
            const char *name = _dmEnvName(&p);
            if (const char *value = std::getenv(name)) {
                put(value, std::strlen(value));
            } else {
                char message[1100];
                _dmSprintf(message, "_dmProjectlist: The environment variable \"%s\" is not set!", name);
                _dmReport(message);
            }
        }
    }
    expanded[n] = '\0';
    return fits ? expanded : nullptr;
}
