// Bounded reading of the blank-separated tokens of a project's list files
// (cell lists and the project list): nothing is written past the buffer.
#include <cstdio>

#include "dmint.h"

namespace {

bool is_separator(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

int _dmReadToken(FILE *fp, char *buf, std::size_t size) {
    int c;
    do c = std::getc(fp);
    while (is_separator(c));
    if (c == EOF) return -1;
    std::size_t n = 0;
    do {
        if (n + 1 < size) buf[n++] = static_cast<char>(c);
        c = std::getc(fp);
    } while (c != EOF && !is_separator(c));
    buf[n] = '\0';
    return static_cast<int>(n);
}
