// Running another program of the suite directly (no shell) with the
// process's own standard streams, waiting for its raw wait status.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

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

int _dmRunArgv(const char *path, char *const argv[]) {
    std::fflush(nullptr);  // the program's output follows what we wrote before
    pid_t pid = fork();
    if (pid < 0) {
        std::perror("_dmRun");
        std::exit(1);
    }
    if (pid == 0) {
        execvp(path, argv);
        std::fputs("_dmRun: ", stderr);
        std::perror(path);
        _exit(1);
    }
    int status = 0;
    pid_t r;
    do {
        r = waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    return r < 0 ? 0 : status;
}
