// The program's dmError hook with its suppress flag: a library failure is
// reported with the library's text and ends the run through message 10,
// except during the two probes of the cell tree and inside the error exit.
#include <cstdio>

#include "trovask.h"

int hook_suppressed = 0;

void dmError(const char *text) {
    if (hook_suppressed || error_exit_running()) return;
    std::fprintf(stderr, "%s: ", progname);
    dmPerror(text);
    errexit(10, "");
}
