// The expander with a stopping point, for the end-to-end tests of what
// happens at one moment of a run:
//
//   trovask_points POINT ACTION [trovask's arguments]
//
// runs the program as trovask does and, when the run reaches POINT
// ("locked", "counts", "check-in", "exp_dat" or "complete", the points of
// RunPoint), does ACTION: "SIGINT" or "SIGTERM" sends that signal to the
// process, as if it came from outside at that moment; "count:N" makes the
// box count of slot N one more than a record holds; "hold" writes "held"
// and a newline to standard output and waits there until standard input
// ends, so that a test can start a second run while this one is at POINT.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "libstd/descriptors.h"
#include "trovask.h"

namespace {

RunPoint stop_point;
std::string action;

bool point_named(const char *name, RunPoint &point) {
    const struct {
        const char *name;
        RunPoint point;
    } points[] = {{"locked", RunPoint::cell_locked},
                  {"counts", RunPoint::counts_complete},
                  {"check-in", RunPoint::checking_in},
                  {"exp_dat", RunPoint::writing_exp_dat},
                  {"complete", RunPoint::run_complete}};
    for (const auto &p : points)
        if (std::strcmp(name, p.name) == 0) return point = p.point, true;
    return false;
}

void act(RunPoint point) {
    if (point != stop_point) return;
    if (action == "SIGINT") raise(SIGINT);
    if (action == "SIGTERM") raise(SIGTERM);
    if (action.rfind("count:", 0) == 0) box_counts[std::atoi(action.c_str() + 6)] = 2147483648LL;
    if (action == "hold") {
        std::fputs("held\n", stdout);
        std::fflush(stdout);
        char c;
        while (read(0, &c, 1) > 0) {
        }
    }
}

}  // namespace

int main(int argc, char **argv) {
    libstd::ensure_standard_descriptors(progname);
    if (argc < 3 || !point_named(argv[1], stop_point)) {
        std::fprintf(stderr, "usage: trovask_points locked|counts|check-in|exp_dat|complete ACTION [arguments]\n");
        return 2;
    }
    action = argv[2];
    run_point_hook = act;
    argv[2] = argv[0];
    return run_expander(argc - 2, argv + 2);
}
