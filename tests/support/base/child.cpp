// The child-process runners of the tests: a function or a program run in a
// forked child with its standard streams on pipes, fed and read to the end,
// or started and left running, the barrier that starts programs together,
// and a user other than root to run them as.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <utility>

#include "testbase.h"

namespace ts {

// ---------------------------------------------------- child processes

bool ChildResult::exited() const { return WIFEXITED(status); }
// A normal exit gives a code from 0 to 255, so -1 can only mean the child was ended by a signal or
// otherwise did not exit, and a test can tell it apart from any real code.
int ChildResult::exit_code() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
bool ChildResult::signaled() const { return WIFSIGNALED(status); }
int ChildResult::signal() const { return WIFSIGNALED(status) ? WTERMSIG(status) : 0; }

namespace {

struct Pipes {
    int in[2], out[2], err[2];
    // Close-on-exec: a program started later never keeps this one's pipes
    // open (dup2 clears the flag on the standard streams made from them).
    Pipes() {
        // All three pipes are made before fork so that parent and child share them; a failure
        // throws before any process exists.
        if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
            throw std::runtime_error("pipe failed");
    }
};

// In the child: the pipes become the standard streams.
void attach_child(Pipes &p) {
    dup2(p.in[0], 0);
    dup2(p.out[1], 1);
    dup2(p.err[1], 2);
    // The originals are closed once duplicated; if the child kept the writing end of in, its
    // standard input would never reach end of file when the parent closes its own end.
    for (int fd : {p.in[0], p.in[1], p.out[0], p.out[1], p.err[0], p.err[1]}) close(fd);
}

void close_fd(int &fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// Makes the process the user uid, with the group of the same number and no
// supplementary groups; false when the system refuses any of the three.
bool become_user(int uid) {
    // The order matters: groups and group id must change while the process is still root, since
    // after setuid it may no longer change them.
    return setgroups(0, nullptr) == 0 && setgid(static_cast<gid_t>(uid)) == 0 && setuid(static_cast<uid_t>(uid)) == 0;
}

}  // namespace

Barrier::Barrier() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    read_fd_ = fds[0];
    write_fd_ = fds[1];
}

Barrier::~Barrier() {
    close_fd(read_fd_);
    close_fd(write_fd_);
}

// Once every child has also closed its own copy of this end, no writer is left, so each waiting
// read sees end of file and all children go on at once.
void Barrier::release() { close_fd(write_fd_); }

void Barrier::wait_in_child() const {
    // The child's own copy of the writing end would keep the pipe open.
    if (write_fd_ >= 0) close(write_fd_);
    char c;
    // A read returning 0 at end of file, or failing for any reason but EINTR, ends the wait; only
    // an interrupted read is retried.
    while (read(read_fd_, &c, 1) < 0 && errno == EINTR) {
    }
}

// Forks a child whose standard streams are the pipes and runs in_child
// there (it never returns); the parent keeps its ends of the pipes.
StartedProgram::StartedProgram(const std::function<void()> &in_child, std::string input,
                               int timeout_seconds)
    : input_(std::move(input)), deadline_(static_cast<long>(std::time(nullptr)) + timeout_seconds) {
    // Stdio buffers are flushed before fork so that pending output is not written twice, once by
    // each process.
    std::fflush(nullptr);
    Pipes p;
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        attach_child(p);
        // The parent ignores SIGPIPE, and a child inherits that, so the default is restored for
        // the child's own code.
        signal(SIGPIPE, SIG_DFL);
        in_child();
        // Reached only when in_child returns, for instance after execv fails; 127 marks that case.
        _exit(127);
    }
    close(p.in[0]);
    close(p.out[1]);
    close(p.err[1]);
    in_fd_ = p.in[1];
    out_fd_ = p.out[0];
    err_fd_ = p.err[0];
    // With SIGPIPE ignored, writing input to a child that has closed its standard input fails with
    // EPIPE in pump instead of killing the test process.
    signal(SIGPIPE, SIG_IGN);
}

StartedProgram::StartedProgram(const ProgramRun &run)
    : StartedProgram(
          [&run] {
              // This lambda runs in the child before the constructor returns, so the reference to
              // run is still valid; 126 marks failed setup and 125 a refused user switch, apart
              // from the program's own codes.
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
              // The switch is tried only when running as root; for another caller uid is ignored
              // and the program runs as the caller.
              if (run.uid >= 0 && geteuid() == 0 && !become_user(run.uid)) _exit(125);
              // The barrier is waited on last, after all setup, so that released programs have
              // only execv left to do.
              if (run.barrier) run.barrier->wait_in_child();
              execv(argv[0], argv.data());
          },
          run.stdin_text, run.timeout_seconds) {
    // Runs in the parent only, after fork, so the pid names a child that exists.
    if (run.on_start) run.on_start(pid_);
}

StartedProgram::StartedProgram(const std::function<void()> &fn, const std::string &stdin_text)
    : StartedProgram(
          [&fn] {
              fn();
              std::fflush(nullptr);
              // _exit skips the destructors and exit handlers copied from the test process; the
              // flush before it makes fn's buffered output reach the pipe.
              _exit(0);
          },
          stdin_text, 60) {}

StartedProgram::~StartedProgram() {
    // finish sets pid_ to -1, so a finished program is neither killed nor reaped a second time.
    if (pid_ < 0) return;
    kill(pid_, SIGKILL);
    finish();
}

void StartedProgram::pump(const std::vector<StartedProgram *> &programs) {
    std::vector<struct pollfd> fds;
    std::vector<StartedProgram *> owners;
    for (StartedProgram *p : programs) {
        // With empty input, written_ 0 equals size 0, so standard input is closed on the first
        // pump after feeding starts and the child sees end of file at once.
        if (p->feeding_ && p->in_fd_ >= 0 && p->written_ == p->input_.size()) close_fd(p->in_fd_);
        for (int fd : {p->out_fd_, p->err_fd_})
            if (fd >= 0) fds.push_back({fd, POLLIN, 0}), owners.push_back(p);
        if (p->feeding_ && p->in_fd_ >= 0) fds.push_back({p->in_fd_, POLLOUT, 0}), owners.push_back(p);
    }
    // A poll failure other than an interrupt closes all outputs so that every caller's loop ends
    // instead of spinning.
    if (poll(fds.data(), fds.size(), 1000) < 0 && errno != EINTR) {
        for (StartedProgram *p : programs) close_fd(p->out_fd_), close_fd(p->err_fd_);
        return;
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
        StartedProgram &p = *owners[i];
        const int fd = fds[i].fd;
        if (!fds[i].revents) continue;
        if (fd == p.in_fd_) {
            ssize_t k = write(fd, p.input_.data() + p.written_, p.input_.size() - p.written_);
            if (k > 0) p.written_ += static_cast<std::size_t>(k);
            if (k < 0 || p.written_ == p.input_.size()) close_fd(p.in_fd_);
            continue;
        }
        char buf[65536];
        ssize_t k = read(fd, buf, sizeof buf);
        // A read of 0 (the child closed the pipe or exited) or an error closes that output for
        // good.
        if (k > 0)
            (fd == p.out_fd_ ? p.result_.out : p.result_.err).append(buf, static_cast<std::size_t>(k));
        else
            close_fd(fd == p.out_fd_ ? p.out_fd_ : p.err_fd_);
    }
    // With a timeout of 60 started at time t, the deadline is t+60; it is checked only after each
    // poll of up to a second, so a kill may come about a second late. Closing the outputs lets the
    // waiting loops end; finish reaps the killed child.
    for (StartedProgram *p : programs)
        if (!p->outputs_ended() && std::time(nullptr) > p->deadline_) {
            kill(p->pid_, SIGKILL);
            close_fd(p->out_fd_);
            close_fd(p->err_fd_);
        }
}

bool StartedProgram::wait_for(const std::string &text) {
    for (;;) {
        // The text is searched before pumping, so text already captured returns at once.
        if (result_.out.find(text) != std::string::npos || result_.err.find(text) != std::string::npos)
            return true;
        if (outputs_ended()) return false;
        pump({this});
    }
}

std::size_t StartedProgram::first_to_end(const std::vector<StartedProgram *> &programs) {
    for (;;) {
        // On a tie the lowest index wins; the loop ends at the latest when pump kills a program
        // past its deadline and closes its outputs.
        for (std::size_t i = 0; i < programs.size(); ++i)
            if (programs[i]->outputs_ended()) return i;
        pump(programs);
    }
}

void StartedProgram::end_input() { close_fd(in_fd_); }

std::size_t StartedProgram::first_to_show(const std::vector<StartedProgram *> &programs,
                                          const std::string &text) {
    for (;;) {
        bool running = false;
        for (std::size_t i = 0; i < programs.size(); ++i) {
            const ChildResult &r = programs[i]->result_;
            if (r.out.find(text) != std::string::npos || r.err.find(text) != std::string::npos) return i;
            running = running || !programs[i]->outputs_ended();
        }
        if (!running) return programs.size();
        pump(programs);
    }
}

ChildResult StartedProgram::finish() {
    // Input is fed only from here on; before this the child's standard input stays open and empty.
    feeding_ = true;
    while (!outputs_ended()) pump({this});
    close_fd(in_fd_);
    struct rusage usage = {};
    // wait4 is retried when interrupted; the usage it fills gives the child's peak resident size.
    while (wait4(pid_, &result_.status, 0, &usage) < 0 && errno == EINTR) {
    }
    result_.peak_kib = usage.ru_maxrss;
    pid_ = -1;
    return result_;
}

ChildResult run_in_child(const std::function<void()> &fn, const std::string &stdin_text) {
    return StartedProgram(fn, stdin_text).finish();
}

ChildResult run_program(const ProgramRun &run) { return StartedProgram(run).finish(); }

int other_user() {
    if (geteuid() != 0) return static_cast<int>(geteuid());
    const int nobody = 65534;
    // The switch is tried in a throwaway child so the test process stays root; exit code 0 means
    // all three changes succeeded.
    const ChildResult r = run_in_child([] {
        if (!become_user(nobody)) _exit(1);
    });
    return r.exit_code() == 0 ? nobody : -1;
}

void give_tree(const std::string &path, int uid) {
    const auto give = [uid](const std::string &p) {
        if (lchown(p.c_str(), static_cast<uid_t>(uid), static_cast<gid_t>(uid)) != 0)
            throw std::runtime_error("cannot give " + p);
    };
    give(path);
    // The directory iterator does not follow links to directories by default, so nothing outside
    // path changes owner.
    for (const auto &e : std::filesystem::recursive_directory_iterator(path)) give(e.path().string());
}

std::string build_dir() {
    const char *dir = std::getenv("OKV_BUILD_DIR");
    return dir ? dir : ".";
}

std::string program_path(const std::string &name) {
    // With OKV_BUILD_DIR unset and name "x" this gives "./programs/x/x".
    return build_dir() + "/programs/" + name + "/" + name;
}

}  // namespace ts
