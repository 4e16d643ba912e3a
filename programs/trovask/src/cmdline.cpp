// The front of the layout expander: the run settings that every part of
// the program reads, and the command line parsed into them, with its
// numbered errors and its usage text.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "trovask.h"

const char progname[] = "trovask";

int linear_mode = 1;
int hier_mode = 0;
int hier_count = 0;
int pseudo_hier_mode = 0;
int netterm_mode = 0;
// The value -1 means no -c was given, because -c itself accepts only values of 0 or more.
int expand_depth = -1;
int discretize = 0;
int samples = 0;
int local_only = 0;
int verbose = 0;
int window_mode = 0;
// Indexed by XL, XR, YB and YT; read_window requires XL < XR and YB < YT.
int window[4] = {0, 0, 0, 0};
int skip_images = 0;
int no_image_test = 0;
int with_3dbox = 0;
int with_netterm = 0;
int write_extras = 1;
int probe_devmod = 1;
const char *image_name = nullptr;
int error_count = 0;
DmProjectKey *project = nullptr;
DmProcessData *process = nullptr;
char *root_name = nullptr;
double half_pi = 0;
double deg_to_rad = 0;
char path_buffer[1024];

// Must stay in step with the initialisers above, so that a second parse starts from the same state
// as the first.
void reset_settings() {
    linear_mode = 1;
    hier_mode = 0;
    hier_count = 0;
    pseudo_hier_mode = 0;
    netterm_mode = 0;
    expand_depth = -1;
    discretize = 0;
    samples = 0;
    local_only = 0;
    verbose = 0;
    window_mode = 0;
    for (int &w : window) w = 0;
    skip_images = 0;
    no_image_test = 0;
    with_3dbox = 0;
    with_netterm = 0;
    write_extras = 1;
    probe_devmod = 1;
    image_name = nullptr;
    error_count = 0;
    project = nullptr;
    process = nullptr;
    root_name = nullptr;
    half_pi = 0;
    deg_to_rad = 0;
    path_buffer[0] = '\0';
}

namespace {

// A numbered command-line error: reported, counted, and parsing goes on.
void option_error(int code) {
    errexit(code, "");
    ++error_count;
}

// A bare "-d" reads 0 and is accepted, while "-d3" gives error -11.
bool valid_samples(int n) {
    for (int v : {0, 1, 2, 4, 5, 8, 10})
        if (n == v) return true;
    return false;
}

// Reads "Xl,Xr,Yb,Yt" into window; returns the position where parsing of
// the option group goes on.
const char *read_window(const char *p) {
    // On a missing comma the parse resumes at the character found there, which is then read as an
    // option letter; for "-w1;" that adds an unknown-option error after -2.
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (*p != ',') {
                option_error(-2);
                return p;
            }
            ++p;
        }
        p = read_option_number(p, &window[i]);
    }
    // Equal edges, as in "-w5,5,0,1", count as an empty window.
    if (!(window[XL] < window[XR] && window[YB] < window[YT])) option_error(-3);
    return p;
}

// Applies the option letters of one argument (after its '-').
void parse_option_group(const char *p) {
    while (*p) {
        const char c = *p++;
        // Letters may be combined, and numbers follow their letter directly: "-c3v" sets depth 3,
        // then verbose.
        switch (c) {
        case 'H': ++hier_count; break;
        case 'N': ++hier_count, ++netterm_mode; break;
        case 'h': ++pseudo_hier_mode; break;
        case 'L': ++local_only; break;
        case 'c':
            p = read_option_number(p, &expand_depth);
            if (expand_depth < 0) option_error(-8);
            break;
        case 'd':
            ++discretize;
            p = read_option_number(p, &samples);
            if (!valid_samples(samples)) option_error(-11);
            break;
        case 'v': ++verbose; break;
        case 'w':
            ++window_mode;
            p = read_window(p);
            break;
        case 'I': ++skip_images; break;
        case 'i': ++no_image_test; break;
        case 'M': ++with_3dbox; break;
        case 'O': ++with_netterm; break;
        case 'b': write_extras = 0; break;
        case 'x': probe_devmod = 0; break;
        default:
            // An unknown letter is counted without a numbered code, but it still triggers the
            // usage text.
            ++error_count;
            std::fprintf(stderr, "%s: -%c: unknown option\n", progname, c);
            break;
        }
    }
}

}  // namespace

// With no digits the result is 0. Once past INT_MAX the value stops growing, so 99999999999 gives
// INT_MAX, and a negative value gives -INT_MAX, never INT_MIN.
const char *read_option_number(const char *p, int *value) {
    const bool negative = *p == '-';
    if (negative) ++p;
    long long v = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        if (v <= INT_MAX) v = v * 10 + (*p - '0');
    if (v > INT_MAX) v = INT_MAX;  // out-of-range values saturate
    *value = static_cast<int>(negative ? -v : v);
    return p;
}

void parse_command_line(int argc, char **argv) {
    int i = 1;
    // Options end at the first argument not starting with '-'. A lone "-" is consumed as an empty
    // group.
    for (; i < argc && argv[i][0] == '-'; ++i) parse_option_group(argv[i] + 1);
    if (i == argc)
        option_error(-1);
    else if (argc - i > 1)
        option_error(-5);
    // All errors are collected first, so the usage text is printed once.
    if (error_count) {
        std::fprintf(stderr, "\nUsage: %s [-HNh] [-L] [-cL] [-d[N]] [-v] [-wXl,Xr,Yb,Yt] [-Ii] cell\n\n",
                     progname);
        leave_run(1);
    }
    // This is reached only with exactly one cell name, because any other count was recorded as an
    // error.
    root_name = argv[i];
    // -h overrides -H and -N: "-Hh" gives hier_mode 2.
    if (hier_count || pseudo_hier_mode) {
        linear_mode = 0;
        hier_mode = pseudo_hier_mode ? 2 : 1;
    }
}

