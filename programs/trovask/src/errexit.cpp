// The numbered messages and the error exit: errexit prints a numbered
// message and, for a fatal code, ends the run through abort_run, which
// discards the open design data, runs the clean-up program on the cell
// being expanded and leaves the run with status 1. Signals are recorded
// here.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "trovask.h"

const char *cleanup_cell = nullptr;
volatile std::sig_atomic_t pending_signal = 0;
bool run_in_process = false;
void (*run_point_hook)(RunPoint) = nullptr;

namespace {

const char *const messages[] = {
    "%s",
    "no cell specified",
    "incorrect number of arguments",
    "incorrect window specified",
    "cannot create file: %s",
    "too many arguments specified",
    "sorry: cannot allocate core",
    "error: unknown mask name: %s",
    "error: illegal check level",
    "interrupted due to signal: %s",
    "error in vxl interface function",
    "error: illegal number of samples",
    "error: illegal mask number %s in annotations stream",
    "error: recursion to cell \"%s\"",
    "error: too long hier. name",
    "error: cannot find imported cell \"%s\"",
    "error: cannot stat \"%s\"",
    "error: illegal \"%s\" image transf. matrix!",
    "error: but cannot find error message",
    "error: coordinate out of range in cell \"%s\"",
    "error: terminal number out of range in cell \"%s\"",
    "error: too many boxes for stream \"%s\"",
    "error: another run is expanding cell \"%s\"",
};
constexpr long message_count = sizeof messages / sizeof messages[0];
// Printed for a code beyond the table.
constexpr long unknown_message = 18;

// Set once the error exit has begun: the hook then returns at once, so that
// a failure inside the clean-up does not start the error exit again.
int exit_running = 0;

}  // namespace

int error_exit_running() { return exit_running; }

void reset_error_exit() {
    cleanup_cell = nullptr;
    pending_signal = 0;
    hook_suppressed = 0;
    exit_running = 0;
}

void leave_run(int status) {
    if (run_in_process) throw RunExit{status};
    std::exit(status);
}

void errexit(int code, const char *text) {
    long index = code < 0 ? -static_cast<long>(code) : code;
    if (index >= message_count) index = unknown_message;
    std::fprintf(stderr, "%s: ", progname);
    std::fprintf(stderr, messages[index], text ? text : "");
    std::fputc('\n', stderr);
    if (code >= 0) abort_run();
}

void abort_run() {
    if (exit_running) leave_run(1);
    exit_running = 1;
    dmQuit();
    if (cleanup_cell) {
        std::fprintf(stderr, "cleaning up %s (running scrovel)\n", cleanup_cell);
        const std::string path = std::string(dmInstallPath) + "/linux-2.6-i686/bin/scrovel";
        _dmRun(path.c_str(), "-l", cleanup_cell, static_cast<char *>(nullptr));
    }
    std::fprintf(stderr, "%s: -- program aborted --\n", progname);
    leave_run(1);
}

void range_exit(int code) {
    errexit(code, current_cell_key ? current_cell_key->cell : root_name);
    abort_run();  // not reached: the range codes are fatal
}

// Only records the signal: the error exit runs from normal code at the next
// record read or write, never inside the library or standard I/O.
extern "C" void on_signal(int sig) {
    std::signal(sig, SIG_IGN);
    if (!pending_signal) pending_signal = sig;
}

void signal_exit() {
    std::snprintf(path_buffer, sizeof path_buffer, "%d", static_cast<int>(pending_signal));
    errexit(9, path_buffer);
    abort_run();  // not reached: code 9 is fatal
}
