// The layout expander's entry: one run on its command line; a run that
// fails ends the process through the error exit.
#include "trovask.h"

int main(int argc, char **argv) { return run_expander(argc, argv); }
