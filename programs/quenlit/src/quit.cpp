// The cell importer's messages, its error hook for the design-data library,
// its exit routine and the end of a run that a signal stops while it waits
// for another run's lock.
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
    // However the run ends, the status lines of its imports go in first.
    if (merge_status_lines() != 0) status = 1;
    dmQuit();
    if (status != 0)
        std::fprintf(stderr, "%s: -- program aborted --\n", program_name);
    else if (verbose)
        std::fprintf(stderr, "%s: -- program finished --\n", program_name);
    std::exit(status);
}

void end_waiting_run(int sig) {
    if (note_signal_while_merging(sig)) return;
    message("interrupted due to signal: %d\n", sig);
    quit_program(1);
}
