// The child-process runners of the tests: a function or a program run in a
// forked child with its standard streams on pipes, fed and read to the end.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <stdexcept>

#include "testbase.h"

namespace ts {

// ---------------------------------------------------- child processes

bool ChildResult::exited() const { return WIFEXITED(status); }
int ChildResult::exit_code() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
bool ChildResult::signaled() const { return WIFSIGNALED(status); }
int ChildResult::signal() const { return WIFSIGNALED(status) ? WTERMSIG(status) : 0; }

namespace {

// Reads both pipes to their ends while feeding the input, then reaps the child.
ChildResult collect(pid_t pid, int in_fd, int out_fd, int err_fd, const std::string &input,
                    int timeout_seconds) {
    ChildResult r;
    std::size_t written = 0;
    if (input.empty() && in_fd >= 0) {
        close(in_fd);
        in_fd = -1;
    }
    const auto deadline = std::time(nullptr) + timeout_seconds;
    while (out_fd >= 0 || err_fd >= 0) {
        struct pollfd fds[3];
        int n = 0;
        if (out_fd >= 0) fds[n++] = {out_fd, POLLIN, 0};
        if (err_fd >= 0) fds[n++] = {err_fd, POLLIN, 0};
        if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
        int ready = poll(fds, n, 1000);
        if (ready < 0 && errno != EINTR) break;
        if (std::time(nullptr) > deadline) {
            kill(pid, SIGKILL);
            break;
        }
        for (int i = 0; i < n; ++i) {
            if (!fds[i].revents) continue;
            int fd = fds[i].fd;
            if (fd == in_fd) {
                ssize_t k = write(in_fd, input.data() + written, input.size() - written);
                if (k > 0) written += static_cast<std::size_t>(k);
                if (k < 0 || written == input.size()) {
                    close(in_fd);
                    in_fd = -1;
                }
                continue;
            }
            char buf[65536];
            ssize_t k = read(fd, buf, sizeof buf);
            std::string &target = fd == out_fd ? r.out : r.err;
            if (k > 0) {
                target.append(buf, static_cast<std::size_t>(k));
            } else {
                close(fd);
                (fd == out_fd ? out_fd : err_fd) = -1;
            }
        }
    }
    for (int fd : {in_fd, out_fd, err_fd})
        if (fd >= 0) close(fd);
    struct rusage usage = {};
    while (wait4(pid, &r.status, 0, &usage) < 0 && errno == EINTR) {
    }
    r.peak_kib = usage.ru_maxrss;
    return r;
}

struct Pipes {
    int in[2], out[2], err[2];
    Pipes() {
        if (pipe(in) || pipe(out) || pipe(err)) throw std::runtime_error("pipe failed");
    }
};

// In the child: the pipes become the standard streams.
void attach_child(Pipes &p) {
    dup2(p.in[0], 0);
    dup2(p.out[1], 1);
    dup2(p.err[1], 2);
    for (int fd : {p.in[0], p.in[1], p.out[0], p.out[1], p.err[0], p.err[1]}) close(fd);
}

// Forks a child whose standard streams are the pipes and runs in_child
// there (it never returns); the parent keeps its ends of the pipes.
pid_t spawn(Pipes &p, const std::function<void()> &in_child) {
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        attach_child(p);
        signal(SIGPIPE, SIG_DFL);
        in_child();
        _exit(127);
    }
    close(p.in[0]);
    close(p.out[1]);
    close(p.err[1]);
    signal(SIGPIPE, SIG_IGN);
    return pid;
}

}  // namespace

ChildResult run_in_child(const std::function<void()> &fn, const std::string &stdin_text) {
    std::fflush(nullptr);
    Pipes p;
    const pid_t pid = spawn(p, [&] {
        fn();
        std::fflush(nullptr);
        _exit(0);
    });
    return collect(pid, p.in[1], p.out[0], p.err[0], stdin_text, 60);
}

ChildResult run_program(const ProgramRun &run) {
    std::fflush(nullptr);
    Pipes p;
    const pid_t pid = spawn(p, [&] {
        if (!run.cwd.empty() && chdir(run.cwd.c_str()) != 0) _exit(126);
        for (const auto &name : run.env_unset) unsetenv(name.c_str());
        for (const auto &[name, value] : run.env_set) setenv(name.c_str(), value.c_str(), 1);
        std::vector<char *> argv;
        for (const auto &a : run.argv) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        if (!run.stdout_file.empty()) {
            const int fd = open(run.stdout_file.c_str(), O_WRONLY);
            if (fd < 0 || dup2(fd, 1) < 0) _exit(126);
            close(fd);
        }
        for (int fd : run.closed) close(fd);
        execv(argv[0], argv.data());
    });
    if (run.on_start) run.on_start(pid);
    return collect(pid, p.in[1], p.out[0], p.err[0], run.stdin_text, run.timeout_seconds);
}

std::string build_dir() {
    const char *dir = std::getenv("OKV_BUILD_DIR");
    return dir ? dir : ".";
}

std::string program_path(const std::string &name) {
    return build_dir() + "/programs/" + name + "/" + name;
}

}  // namespace ts
