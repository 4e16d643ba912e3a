// Prints the name of the project given on the command line, read through
// the design-data library, and a value read by the value library.
#include <cstdio>

#include "designdata/dm.h"
#include "libstd/STDString.h"
#include "libval/read.h"

// The design-data library reports each failure through this hook, which
// every program defines: its own name, then the library's message.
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
