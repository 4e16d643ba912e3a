// The cell importer's messages, its error hook for the design-data library
// and its exit routine.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "quenlit.h"

void message(const char *fmt, ...) {
    std::fprintf(stderr, "%s: ", program_name);
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
}

// The library's failures are printed and then returned to the caller, which
// sees the failure value.
void dmError(const char *text) {
    std::fprintf(stderr, "%s: ", program_name);
    dmPerror(text);
}

void quit_program(int status) {
    dmQuit();
    if (status != 0)
        std::fprintf(stderr, "%s: -- program aborted --\n", program_name);
    else if (verbose)
        std::fprintf(stderr, "%s: -- program finished --\n", program_name);
    std::exit(status);
}
