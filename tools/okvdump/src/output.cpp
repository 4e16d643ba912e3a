// okvdump's standard output: every write, the flush before a message on
// standard error and the close at the end are checked; a failed one ends the
// run with "okvdump: standard output: " and the system's error text, status
// 1, so that a dump cut short never passes for a whole one.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "okvdump.h"

namespace okvdump {

bool stdout_closed = false;

namespace {

// Set once the failure is reported: what the end of the run still writes
// or flushes is not reported again.
bool output_dead = false;

void say_failed(int err) {
    output_dead = true;
    std::fprintf(stderr, "okvdump: standard output: %s\n", std::strerror(err));
}

// A long dump does not go on into a dead descriptor.
[[noreturn]] void end_run(int err) {
    say_failed(err);
    dmQuit();
    std::exit(1);
}

}  // namespace

void print(const char *fmt, ...) {
    if (output_dead) return;
    // A program started without standard output finds /dev/null there
    // instead: its first write fails as the write to the closed descriptor.
    if (stdout_closed) end_run(EBADF);
    std::va_list ap;
    va_start(ap, fmt);
    const int n = std::vprintf(fmt, ap);
    const int err = errno;
    va_end(ap);
    if (n < 0) end_run(err);
}

void flush_output() {
    if (!output_dead && std::fflush(stdout) != 0) end_run(errno);
}

bool close_output() {
    if (output_dead) return false;
    int err = 0;
    if (std::fflush(stdout) != 0)
        err = errno;
    else if (std::ferror(stdout))
        err = EIO;
    if (std::fclose(stdout) != 0 && err == 0) err = errno;
    if (err == 0) return true;
    say_failed(err);
    return false;
}

}  // namespace okvdump
