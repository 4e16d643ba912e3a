// Running another program of the suite directly (no shell) with the
// process's own standard streams, waiting for its raw wait status.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dmint.h"

int _dmRun(const char *path, ...) {
    // Entry 0 is the path, at most 62 arguments follow, then the NULL.
    char *argv[64];
    argv[0] = const_cast<char *>(path);
    va_list ap;
    va_start(ap, path);
    int n = 1;
    for (;;) {
        char *arg = va_arg(ap, char *);
        if (n == 63 && arg) {
            va_end(ap);
            _dmFatal("_dmRun: too many arguments", "", "");
        }
        argv[n++] = arg;
        if (!arg) break;
    }
    va_end(ap);
    return _dmRunArgv(path, argv);
}

namespace {

// Writes all of text to standard error with write(2), the one output a
// child that shares its parent's memory may make.
void write_error(const char *text) {
    for (std::size_t n = std::strlen(text); n > 0;) {
        ssize_t k = write(STDERR_FILENO, text, n);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return;
        text += k;
        n -= static_cast<std::size_t>(k);
    }
}

}  // namespace

int _dmRunArgv(const char *path, char *const argv[]) {
    std::fflush(nullptr);  // the program's output follows what we wrote before
    // vfork: no copy of the parent's memory is made, so the program starts
    // whatever the size of the parent. Until it calls exec the child runs
    // in that memory: it only calls execvp, writes the failure the way
    // perror would, and ends with _exit.
    pid_t pid = vfork();
    if (pid < 0) {
        std::perror("_dmRun");
        std::exit(1);
    }
    if (pid == 0) {
        execvp(path, argv);
        const char *reason = strerrordesc_np(errno);
        write_error("_dmRun: ");
        write_error(path);
        write_error(": ");
        write_error(reason ? reason : "Unknown error");
        write_error("\n");
        _exit(1);
    }
    int status = 0;
    pid_t r;
    do {
        r = waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    return r < 0 ? 0 : status;
}
