// The cell importer's settings and run state, its command line and its
// usage text: option groups, the prefix test and the positional arguments.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "quenlit.h"

const char *const program_name = "quenlit";
const char *const view_names[3] = {"layout", "circuit", "floorplan"};

const char *views[3] = {nullptr, nullptr, nullptr};
int all_cells = 0;
int interactive = 0;
int roots_only = 0;
const char *prefix = nullptr;
int verbose = 0;

const char *library_arg = nullptr;
const char *remote_arg = nullptr;
const char *local_arg = nullptr;

DmProjectKey *current_project = nullptr;
DmProjectKey *library_project = nullptr;
int no_status_file = 0;
int library_no_status = 0;
DmProcessData *process = nullptr;

void usage() {
    std::fprintf(stderr, "\nUsage: %s -c|f|l -a|i|r [-p prefix] project", program_name);
    std::fprintf(stderr, "\n   or: %s -c|f|l project remote [local]\n\n", program_name);
    std::exit(1);
}

namespace {

bool is_option_group(const char *arg) { return arg[0] == '-' && arg[1] != '\0'; }

// Takes the argument after -p as the prefix; a prefix that is not a valid
// name ends the program at once.
void take_prefix(char *arg) {
    std::string copy(arg);  // the name test may cut its argument
    if (_dmValidName(copy.data()) != 0) {
        message("prefix '%s' not allowed\n", arg);
        std::exit(1);
    }
    prefix = arg;
    all_cells = 1;
}

void take_option_group(int argc, char **argv, int i, std::vector<bool> &is_prefix) {
    for (const char *letter = argv[i] + 1; *letter; ++letter) {
        switch (*letter) {
        case 'l': views[DM_LAYOUT] = view_names[DM_LAYOUT]; break;
        case 'c': views[DM_CIRCUIT] = view_names[DM_CIRCUIT]; break;
        case 'f': views[DM_FLOORPLAN] = view_names[DM_FLOORPLAN]; break;
        case 'a': all_cells = 1; break;
        case 'i': interactive = all_cells = 1; break;
        case 'r': roots_only = all_cells = 1; break;
        case 'p':
            if (i + 1 < argc) {
                is_prefix[i + 1] = true;
                take_prefix(argv[i + 1]);
            }
            break;
        default: usage();
        }
    }
}

}  // namespace

void parse_command_line(int argc, char **argv) {
    if (argc < 2) {
        message("illegal number of arguments specified\n");
        usage();
    }
    std::vector<bool> is_prefix(argc, false);
    for (int i = 1; i < argc; ++i)
        if (is_option_group(argv[i])) take_option_group(argc, argv, i, is_prefix);
    if (!views[DM_LAYOUT] && !views[DM_CIRCUIT] && !views[DM_FLOORPLAN]) {
        message("no view specified\n");
        usage();
    }

    // Single-cell mode fills three slots, all-cells mode one.
    const char **slots[] = {&library_arg, &remote_arg, &local_arg};
    const int nslots = all_cells ? 1 : 3;
    int filled = 0;
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] == '-' || (all_cells && is_prefix[i])) continue;
        if (filled < nslots)
            *slots[filled++] = argv[i];
        else
            message("warning: extra argument '%s' ignored\n", argv[i]);
    }
    if (library_arg && !all_cells && !remote_arg) {
        message("no remote cell name specified\n");
        usage();
    }
    if (!library_arg) {
        message("no library project specified\n");
        usage();
    }
    if (!local_arg) local_arg = remote_arg;
}
