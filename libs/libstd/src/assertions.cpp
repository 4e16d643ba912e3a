// Assertion reports (failed assertion, exhausted memory, unreachable code),
// which print on the unbuffered standard error and abort, and the dynamic
// assertions enabled per source file by the list file ":assert".
#include "libstd/assertions.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <set>
#include <string>

#include "libstd/internal.h"
#include "libstd/threads.h"

namespace libstd {

const char *shown_file_name(const char *file) {
    // A leading slash never counts: the search starts at the second character.
    if (!file[0]) return file;
    const char *last = std::strrchr(file + 1, '/');
    if (!last) return file;
    for (const char *p = last - 1; p > file; --p)
        if (*p == '/') return p + 1;
    return file;
}

void assertion_failed(const char *file, int line, const char *expression) {
    std::fprintf(stderr, "\ninternal: *** Assertion `%s' failed at %s:%d\n", expression,
                 shown_file_name(file), line);
    std::abort();
}

void internal_report(const char *file, int line, const char *what) {
    std::fprintf(stderr, "\ninternal: *** %s at %s:%d\n", what, shown_file_name(file), line);
    std::abort();
}

void out_of_memory(const char *file, int line) { internal_report(file, line, "Out of memory"); }

void unreachable_code(const char *file, int line) {
    internal_report(file, line, "Unreachable code hit");
}

namespace {

bool all_enabled = false;
std::set<std::string> *enabled_names = nullptr;  // made on the first name, never freed
int executed_count = 0;
bool warned = false;

// Reads the list file; a missing file enables nothing and is read again on
// the next lookup.
void read_assertion_list() {
    std::ifstream in(":assert");
    if (!in) in.open("@:assert");
    std::string line;
    while (in && std::getline(in, line)) {
        if (line.empty()) continue;
        if (line == "*") {
            all_enabled = true;
            continue;
        }
        if (line.find('/') != std::string::npos && !warned) {
            std::cerr << "warning: Your `:assert' file should not contain '/' characters."
                      << std::endl;
            warned = true;
        }
        if (!enabled_names) enabled_names = new std::set<std::string>;
        enabled_names->insert(line);
    }
}

}  // namespace

bool dynamic_assertion_enabled(const char *file) {
    lock_global();
    bool result = false;
    if (!all_enabled && !enabled_names) read_assertion_list();
    if (all_enabled) {
        result = true;
    } else if (enabled_names) {
        const char *slash = std::strrchr(file, '/');
        result = enabled_names->count(slash ? slash + 1 : file) > 0;
    }
    if (result) ++executed_count;
    unlock_global();
    return result;
}

void report_dynamic_assertions() {
    if (executed_count > 0)
        std::cerr << "internal: *** Executed " << executed_count << " dynamic assertion(s)."
                  << std::endl;
}

}  // namespace libstd
