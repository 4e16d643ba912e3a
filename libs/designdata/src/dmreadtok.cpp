// Reading of the blank-separated tokens of a project's list files (cell
// lists and the project list), whole or bounded by a buffer: nothing is
// written past the buffer.
#include <cstdio>
#include <string>

#include "dmint.h"

namespace {

bool is_separator(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

bool _dmReadToken(FILE *fp, std::string &token) {
    token.clear();
    int c;
    do c = std::getc(fp);
    while (is_separator(c));
    if (c == EOF) return false;
    do {
        token.push_back(static_cast<char>(c));
        c = std::getc(fp);
    } while (c != EOF && !is_separator(c));
    return true;
}

int _dmReadToken(FILE *fp, char *buf, std::size_t size) {
    std::string token;
    if (!_dmReadToken(fp, token)) return -1;
    const std::size_t n = token.size() < size ? token.size() : size - 1;
    token.copy(buf, n);
    buf[n] = '\0';
    return static_cast<int>(n);
}
