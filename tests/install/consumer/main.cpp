// A program built against an installed tree: opens the project named on
// its command line through the design-data library, reads a value with the
// value library and prints the project's name through the runtime library.
#include <cstdio>

#include "designdata/dm.h"
#include "libstd/STDString.h"
#include "libval/read.h"

void dmError(const char *text) {
    std::fprintf(stderr, "consumer: ");
    dmPerror(text);
}

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: consumer project\n");
        return 2;
    }
    if (dmInit("consumer") != 0) return 1;
    DmProjectKey *project = dmOpenProject(argv[1], DM_PROJ_READ);
    if (!project) {
        dmQuit();
        return 1;
    }
    libval::VALReadIterator it{"{1,\"two\"}", nullptr, 1};
    const auto value = libval::read_value(it);
    std::printf("%s %s\n", libstd::to_upper(project->projname).c_str(), value->to_string().c_str());
    dmCloseProject(project, DM_COMPLETE);
    dmQuit();
    return 0;
}
