// The front and the run of the layout expander: the run settings, the
// command line with its usage text, and main: signals, library start-up, the
// project and its process data, image mode, the verbose report, the
// expansion of the named cell, exp_dat and the end of the run.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "trovask.h"

const char progname[] = "trovask";

int linear_mode = 1;
int hier_mode = 0;
int hier_count = 0;
int pseudo_hier_mode = 0;
int netterm_mode = 0;
int expand_depth = -1;
int discretize = 0;
int samples = 0;
int local_only = 0;
int verbose = 0;
int window_mode = 0;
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

namespace {

// A numbered command-line error: reported, counted, and parsing goes on.
void option_error(int code) {
    errexit(code, "");
    ++error_count;
}

bool valid_samples(int n) {
    for (int v : {0, 1, 2, 4, 5, 8, 10})
        if (n == v) return true;
    return false;
}

// Reads "Xl,Xr,Yb,Yt" into window; returns the position where parsing of
// the option group goes on.
const char *read_window(const char *p) {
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
    if (!(window[XL] < window[XR] && window[YB] < window[YT])) option_error(-3);
    return p;
}

// Applies the option letters of one argument (after its '-').
void parse_option_group(const char *p) {
    while (*p) {
        const char c = *p++;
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
            ++error_count;
            std::fprintf(stderr, "%s: -%c: unknown option\n", progname, c);
            break;
        }
    }
}

std::string project_file(const char *name) { return std::string(project->projpath) + "/" + name; }

void print_verbose_report() {
    std::fprintf(stderr, "process is \"%s\" (procid=%d)\n", process->name, project->procid);
    std::fprintf(stderr, "project is \"%s\"\n", project->projpath);
    if (linear_mode)
        std::fprintf(stderr, "linear expansion (exp. depth = %ld)\n", static_cast<long>(expand_depth));
    else
        std::fprintf(stderr, "mixed linear/hierarchical expansion (lin. exp. depth = %ld)\n",
                     static_cast<long>(expand_depth));
    if (local_only) std::fprintf(stderr, "expansion of local cells only\n");
    if (discretize)
        std::fprintf(stderr, "discretization (nr. of samples = %ld)\n", static_cast<long>(samples));
    if (window_mode)
        std::fprintf(stderr, "partial expansion (exp. region = %ld, %ld, %ld, %ld)\n",
                     static_cast<long>(window[XL]), static_cast<long>(window[XR]),
                     static_cast<long>(window[YB]), static_cast<long>(window[YT]));
    std::fprintf(stderr, "cell: %s\n", root_name);
}

void decide_image_mode() {
    if (skip_images) {
        std::fprintf(stderr, "%s: warning: skipping all quillow images!\n", progname);
        image_name = "IMAGE";
    } else if (!no_image_test && access(project_file("morvex").c_str(), W_OK) == 0) {
        image_name = "IMAGE";
        if (verbose) std::fprintf(stderr, "%s: running in quillow image mode\n", progname);
    }
}

void warn_mask_copies() {
    auto *path = static_cast<char *>(dmGetMetaDesignData(DM_META_PROCPATH, project, "mask_copies"));
    if (!path) return;
    if (std::FILE *fp = std::fopen(path, "r")) {
        std::fprintf(stderr, "%s: warning: mask_copies not more supported!\n", progname);
        std::fclose(fp);
    }
}

// Records the expanded cell; a file that cannot be written completely is
// not left behind as if the run had succeeded.
void write_exp_dat(const std::string &path) {
    std::FILE *fp = std::fopen(path.c_str(), "w");
    if (!fp) errexit(4, path.c_str());
    const bool written = std::fprintf(fp, "%s\n", root_name) >= 0;
    if (std::fclose(fp) != 0 || !written) {
        unlink(path.c_str());
        errexit(4, path.c_str());
    }
}

void install_signals() {
    std::signal(SIGHUP, SIG_IGN);
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;  // a recorded signal never turns into a failed read
    if (std::signal(SIGINT, SIG_IGN) != SIG_IGN) sigaction(SIGINT, &sa, nullptr);
    std::signal(SIGQUIT, SIG_IGN);
    sigaction(SIGTERM, &sa, nullptr);
    // A write beyond the file-size limit then fails with EFBIG and ends the
    // run through the error exit, as a full disk does.
    std::signal(SIGXFSZ, SIG_IGN);
}

// Out of memory anywhere in the program ends the run with message 6.
void out_of_memory() { errexit(6, ""); }

}  // namespace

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
    for (; i < argc && argv[i][0] == '-'; ++i) parse_option_group(argv[i] + 1);
    if (i == argc)
        option_error(-1);
    else if (argc - i > 1)
        option_error(-5);
    if (error_count) {
        std::fprintf(stderr, "\nUsage: %s [-HNh] [-L] [-cL] [-d[N]] [-v] [-wXl,Xr,Yb,Yt] [-Ii] cell\n\n",
                     progname);
        std::exit(1);
    }
    root_name = argv[i];
    if (hier_count || pseudo_hier_mode) {
        linear_mode = 0;
        hier_mode = pseudo_hier_mode ? 2 : 1;
    }
}

int main(int argc, char **argv) {
    std::set_new_handler(out_of_memory);
    parse_command_line(argc, argv);

    install_signals();
    dmInit(progname);
    check_signal();
    project = dmOpenProject(".", DM_PROJ_READ | DM_PROJ_WRITE);
    check_signal();
    const std::string exp_dat = project_file("exp_dat");
    unlink(exp_dat.c_str());
    if (discretize && samples == 0) samples = project->samples;
    process = static_cast<DmProcessData *>(dmGetMetaDesignData(DM_META_PROCESS, project));
    if (expand_depth < 0) expand_depth = 1000;
    warn_mask_copies();
    decide_image_mode();
    if (verbose) print_verbose_report();
    half_pi = 1.5707963267948966;
    deg_to_rad = 0.017453292519943295;
    check_signal();

    exp_cell(root_name);

    check_signal();
    write_exp_dat(exp_dat);
    dmCloseProject(project, DM_COMPLETE);
    dmQuit();
    if (verbose) std::fprintf(stderr, "%s: -- program finished --\n", progname);
    return 0;
}
