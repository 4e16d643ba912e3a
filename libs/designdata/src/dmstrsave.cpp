// Heap copies of texts handed out by the library.
#include <cstdlib>
#include <cstring>

#include "dmint.h"

char *_dmStrSave(const char *s) {
    if (!s) return nullptr;
    std::size_t len = std::strlen(s) + 1;
    char *copy = static_cast<char *>(std::malloc(len));
    if (copy) std::memcpy(copy, s, len);
    return copy;
}

void _dmStrFree(char *s) {
    if (s) std::free(s);
}
