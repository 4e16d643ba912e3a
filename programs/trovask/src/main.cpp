// The layout expander's entry: one run on its command line; a run that
// fails ends the process through the error exit.
#include "libstd/descriptors.h"
#include "trovask.h"

int main(int argc, char **argv) {
    // No file of the run may become a standard descriptor.
    libstd::ensure_standard_descriptors(progname);
    return run_expander(argc, argv);
}
