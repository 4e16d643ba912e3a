// The run of the layout expander: its command line, signals, library
// start-up, the project, the root cell's lock, its process data, image
// mode, the verbose report, the expansion of the named cell, exp_dat and
// the end of the run.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <new>
#include <string>

#include "designdata/internal.h"
#include "trovask.h"

namespace {

std::string project_file(const char *name) { return std::string(project->projpath) + "/" + name; }

// The lock of the root cell's layout directory, held from before the run
// removes or writes anything until it ends (in process: until
// run_in_this_process returns).
_DmDirLock root_lock;

// Takes the root cell's lock, or ends the run at once when another run
// holds it, before exp_dat or any stream is touched and without the
// clean-up program, which would remove the other run's work. A name that
// is no path component and a cell that is not there take no lock: the
// check-out refuses them before anything of a cell is written. A cell
// directory the user may write but not list is expanded without the lock.
void lock_root_cell() {
    if (!_dmPathName(root_name)) return;
    const std::string directory = project_file("layout") + "/" + root_name;
    switch (root_lock.take(directory.c_str(), false)) {
    case _DmDirLock::taken:
    case _DmDirLock::unreadable: return;
    case _DmDirLock::busy: errexit(root_cell_busy, root_name); return;
    case _DmDirLock::failed:
        if (errno == ENOENT || errno == ENOTDIR) return;
        _dmFail(DM_ERR_SYSCALL, directory.c_str());  // the hook ends the run
    }
}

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

// Records the expanded cell in a temporary file beside exp_dat, written
// whole and renamed over it: exp_dat holds one whole name, that of a run
// that reached its end, whatever other runs of the project write there
// meanwhile, and a link in its place is replaced, never written through.
// A run killed while it writes can leave the temporary (.exp_dat.XXXXXX).
// The run is complete once exp_dat is: a signal recorded until then ends
// it through the error exit, without the file.
void write_exp_dat(const std::string &path) {
    run_point(RunPoint::writing_exp_dat);
    const mode_t mask = umask(0);
    umask(mask);
    if (!_dmReplaceFile(path, ".exp_dat.XXXXXX", std::string(root_name) + "\n", 0666 & ~mask))
        errexit(4, path.c_str());
    if (pending_signal) {
        unlink(path.c_str());
        signal_exit();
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

// What a run in process changes of its caller's process, given back when
// the run has ended: the dispositions of the signals install_signals sets
// (the error exit sets them again), the new handler and the way the error
// exit leaves.
class CallerState {
public:
    CallerState() : new_handler_(std::get_new_handler()), in_process_(run_in_process) {
        for (std::size_t i = 0; i < std::size(signals_); ++i) sigaction(signals_[i], nullptr, &saved_[i]);
        run_in_process = true;
    }
    ~CallerState() {
        run_in_process = in_process_;
        for (std::size_t i = 0; i < std::size(signals_); ++i) sigaction(signals_[i], &saved_[i], nullptr);
        std::set_new_handler(new_handler_);
    }
    CallerState(const CallerState &) = delete;
    CallerState &operator=(const CallerState &) = delete;

private:
    static constexpr int signals_[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGXFSZ};
    struct sigaction saved_[std::size(signals_)];
    std::new_handler new_handler_;
    bool in_process_;
};

}  // namespace

void reset_run_state() {
    root_lock.release();
    _dmResetLibrary();
    reset_settings();
    reset_error_exit();
    free_cell_tree();
    reset_expansion();
    reset_terminal_numbers();
    reset_label_instances();
    reset_kept_terminals();
    free_point_arrays();
    reset_discretisation();
}

int run_in_this_process(int argc, char **argv) {
    CallerState caller;
    reset_run_state();
    int status = 1;
    try {
        try {
            status = run_expander(argc, argv);
        } catch (const std::bad_alloc &) {
            // In process no new handler ends the run (it may not throw the
            // error exit's RunExit): a failed allocation unwinds to here and
            // the run ends with message 6, as the handler ends the program.
            out_of_memory();
        }
    } catch (const RunExit &exit) {
        status = exit.status;
    }
    // The run has ended, as the program's process would: its cell is free.
    root_lock.release();
    return status;
}

int run_expander(int argc, char **argv) {
    std::set_new_handler(run_in_process ? nullptr : out_of_memory);
    parse_command_line(argc, argv);

    install_signals();
    dmInit(progname);
    // The run only reads the projects' cell-status files, without a lock,
    // so that they may change under it at any time: one reading of each
    // classifies all its cells alike.
    _dmReadCellStatusOnce(true);
    check_signal();
    project = dmOpenProject(".", DM_PROJ_READ | DM_PROJ_WRITE);
    check_signal();
    lock_root_cell();
    run_point(RunPoint::cell_locked);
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
    run_point(RunPoint::run_complete);
    dmCloseProject(project, DM_COMPLETE);
    dmQuit();
    if (verbose) std::fprintf(stderr, "%s: -- program finished --\n", progname);
    return 0;
}
