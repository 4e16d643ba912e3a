// External processes: the start of a child on three close-on-exec pipes,
// the pipe and waiter sources that report its output, its closed streams and
// its exit, the bounded kill of a child whose owner goes, and execute, which
// runs one command to completion on a private event loop.
#include "libstd/exec.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "libstd/STDException.h"
#include "libstd/STDPath.h"
#include "libstd/assertions.h"

extern char **environ;

namespace libstd {

namespace {

const char *const source_file = "libs/libstd/exec";

// How long a child that was sent SIGHUP gets before SIGKILL.
constexpr long hangup_grace_ms = 500;

// The exit code of a wait status; -1 for a child ended by a signal.
int exit_status_of(int wait_status) { return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1; }

// waitpid resumed after a signal handler.
pid_t wait_resuming(pid_t pid, int *wait_status, int options) {
    pid_t r;
    do r = ::waitpid(pid, wait_status, options);
    while (r < 0 && errno == EINTR);
    return r;
}

// Whether the child is gone (reaped here, or elsewhere) within the time.
bool reaped_within(pid_t pid, long ms) {
    for (long waited = 0;; waited += 10) {
        int wait_status;
        const pid_t r = wait_resuming(pid, &wait_status, WNOHANG);
        if (r == pid || (r < 0 && errno == ECHILD)) return true;
        if (waited >= ms) return false;
        const struct timespec step = {0, 10 * 1000 * 1000};
        nanosleep(&step, nullptr);
    }
}

// The three pipes of a start; whatever is still held is closed on the way
// out, so a failed start leaves no descriptor open.
struct Pipes {
    int fds[3][2] = {{-1, -1}, {-1, -1}, {-1, -1}};
    ~Pipes() { close_all(); }
    void close_all() {
        for (auto &pipe : fds)
            for (int &fd : pipe) {
                if (fd >= 0) ::close(fd);
                fd = -1;
            }
    }
    // Closes everything made so far, then throws the failure of the call
    // that has just failed.
    [[noreturn]] void fail(const char *text) {
        const int error = errno;
        close_all();
        throw STDSystemException(text, error);
    }
    int take(int i, int end) {
        const int fd = fds[i][end];
        fds[i][end] = -1;
        return fd;
    }
};

// A child would see a text only up to its first NUL byte and run with an
// argument cut short: such a program name or argument is refused, with its
// position in the argument vector, before anything is started.
void refuse_nul_bytes(const std::string &program_name, const std::vector<std::string> &arguments) {
    if (program_name.find('\0') != std::string::npos)
        throw STDException("The program name holds a NUL byte.", severity_error);
    for (std::size_t i = 0; i < arguments.size(); ++i)
        if (arguments[i].find('\0') != std::string::npos)
            throw STDException("Argument " + std::to_string(i) + " holds a NUL byte.",
                               severity_error);
}

}  // namespace

// --------------------------------------------------------------- process

STDExternalProcess::STDExternalProcess(STDEventLoop *loop) : loop(loop) {}

STDExternalProcess::~STDExternalProcess() {
    if (unreaped_pid != 0) {
        ::kill(unreaped_pid, SIGHUP);
        if (!reaped_within(unreaped_pid, hangup_grace_ms)) {
            ::kill(unreaped_pid, SIGKILL);
            int wait_status;
            wait_resuming(unreaped_pid, &wait_status, 0);
        }
        unreaped_pid = 0;
    }
    for (const auto &stream : streams) loop->remove_source(stream);
    loop->remove_source(waiter);
}

void STDExternalProcess::write_ready(int, int) {}

void STDExternalProcess::read_ready(int index, int fd) {
    STDArea<char> data;
    read_available(fd, data);
    received(index, data);
}

void STDExternalProcess::finished(int) {}

void STDExternalProcess::received(int, STDArea<char> &) {}

void STDExternalProcess::stream_closed(int index) {
    streams[index] = nullptr;
    check_finished();
}

void STDExternalProcess::exited(int exit_status) {
    waiter = nullptr;
    status = exit_status;
    unreaped_pid = 0;
    check_finished();
}

void STDExternalProcess::check_finished() {
    if (pid == 0) return;
    // The input stream is not waited for.
    if (!streams[1].is_null() || !streams[2].is_null() || !waiter.is_null()) return;
    finished(status);
    pid = 0;
    if (remove_when_finished) loop->remove_source(STDWeakRef<STDObject>(this));
    if (stop_loop_when_finished) loop->stop();
}

void STDExternalProcess::close_input() {
    if (STDExternalProcessEventSource *input = streams[0].get()) input->close_stream();
}

void STDExternalProcess::read_available(int fd, STDArea<char> &data) {
    for (;;) {
        const std::uint32_t size = data.size();
        data.resize(checked_count(std::uint64_t{size} + 4096));
        const ssize_t n = ::read(fd, data.element(size), 4096);
        if (n == 0) {
            data.resize(size);
            return;
        }
        if (n < 0) {
            const int error = errno;
            data.resize(size);
            if (error == EAGAIN) return;
            throw STDSystemException("While reading from file descriptor", error);
        }
        data.resize(size + static_cast<std::uint32_t>(n));
    }
}

void STDExternalProcess::start(const std::string &program_path,
                               const std::vector<std::string> &arguments) {
    if (pid != 0) assertion_failed(source_file, __LINE__, "pid == 0");
    refuse_nul_bytes(program_path, arguments);
    program = program_path;
    argv = arguments;

    // Everything the child needs is made here: between fork and execve the
    // child allocates nothing.
    STDMemoryPool<char> strings(16384);
    STDArea<char *> child_argv;
    child_argv.reserve(checked_count(std::uint64_t{argv.size()} + 1));
    for (const std::string &argument : argv) {
        char *copy = strings.allocate(checked_count(std::uint64_t{argument.size()} + 1));
        if (!copy) out_of_memory(source_file, __LINE__);
        std::memcpy(copy, argument.c_str(), argument.size() + 1);
        child_argv.append(copy);
    }
    child_argv.append(nullptr);
    char **child_environment = environ;
    struct sigaction default_action = {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);

    // Close-on-exec, so that a child inherits only its three standard
    // streams. Every end lies above 2, so that the dup2 calls of the child
    // never overwrite an end still to be moved.
    Pipes pipes;
    for (auto &pipe : pipes.fds) {
        if (::pipe2(pipe, O_CLOEXEC) != 0) pipes.fail("While trying to create a pipe");
        for (int &fd : pipe) {
            if (fd > 2) continue;
            const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
            if (moved < 0) pipes.fail("While trying to create a pipe");
            ::close(fd);
            fd = moved;
        }
    }

    const pid_t child = ::fork();
    if (child < 0) pipes.fail("While trying to fork a new process");
    if (child == 0) {
        ::dup2(pipes.fds[0][0], 0);
        ::dup2(pipes.fds[1][1], 1);
        ::dup2(pipes.fds[2][1], 2);
        ::sigaction(SIGPIPE, &default_action, nullptr);
        ::sigaction(SIGHUP, &default_action, nullptr);
        ::execve(program.c_str(), child_argv.data(), child_environment);
        ::_exit(255);
    }

    // The child's ends go with the Pipes; the parent keeps its own.
    const int input_fd = pipes.take(0, 1);
    const int output_fd = pipes.take(1, 0);
    const int error_fd = pipes.take(2, 0);
    for (int fd : {input_fd, output_fd, error_fd}) ::fcntl(fd, F_SETFL, O_NONBLOCK);

    STDExternalProcessEventSource *input = nullptr;
    if (input_given)
        input = new STDExternalProcessEventSource(this, 0, input_fd);
    else
        ::close(input_fd);  // the child reads end of file, never waits
    auto *output = new STDExternalProcessEventSource(this, 1, output_fd);
    auto *errors = new STDExternalProcessEventSource(this, 2, error_fd);
    auto *exit_waiter = new STDExternalProcessWaiterEventSource(this);
    streams[0] = input;
    streams[1] = output;
    streams[2] = errors;
    waiter = exit_waiter;
    if (input) loop->add_source(input);
    loop->add_source(output);
    loop->add_source(errors);
    loop->add_source(exit_waiter);
    pid = unreaped_pid = child;
}

// ----------------------------------------------------------- pipe source

STDExternalProcessEventSource::STDExternalProcessEventSource(STDExternalProcess *process, int index,
                                                             int fd)
    : STDFDEventSource(fd, index == 0 ? event_writable | event_hangup | event_error
                                      : event_readable | event_hangup | event_error),
      external_process(process),
      index(index) {}

STDExternalProcessEventSource::~STDExternalProcessEventSource() {
    if (fd >= 0) ::close(fd);
}

void STDExternalProcessEventSource::read_ready() {
    STDExternalProcess *process = external_process.get();
    if (!process) assertion_failed(source_file, __LINE__, "!external_process.is_null()");
    process->read_ready(index, fd);
}

void STDExternalProcessEventSource::write_ready() {
    STDExternalProcess *process = external_process.get();
    if (!process) assertion_failed(source_file, __LINE__, "!external_process.is_null()");
    if (index != 0) return;
    process->write_ready(0, fd);
    // Writability alone no longer dispatches the source.
    wanted_events = event_hangup | event_error;
}

void STDExternalProcessEventSource::fd_event(int events) {
    if (external_process.is_null())
        assertion_failed(source_file, __LINE__, "!external_process.is_null()");
    if (events & (event_hangup | event_error)) close_stream();
}

void STDExternalProcessEventSource::close_stream() {
    if (fd < 0) return;
    ::close(fd);
    fd = -1;
    if (!event_loop) assertion_failed(source_file, __LINE__, "event_loop != 0");
    event_loop->remove_source(STDWeakRef<STDObject>(this));
    if (STDExternalProcess *process = external_process.get()) process->stream_closed(index);
}

// --------------------------------------------------------- waiter source

STDExternalProcessWaiterEventSource::STDExternalProcessWaiterEventSource(STDExternalProcess *process)
    : external_process(process) {
    if (!process) assertion_failed(source_file, __LINE__, "external_process != 0");
}

STDExternalProcessWaiterEventSource::~STDExternalProcessWaiterEventSource() = default;

bool STDExternalProcessWaiterEventSource::prepare(int *timeout_ms) {
    *timeout_ms = interval_ms;
    interval_ms = interval_ms * 2 > 2000 ? 2000 : interval_ms * 2;
    return false;
}

bool STDExternalProcessWaiterEventSource::check() { return true; }

void STDExternalProcessWaiterEventSource::dispatch() {
    STDExternalProcess *process = external_process.get();
    if (!process) assertion_failed(source_file, __LINE__, "!external_process.is_null()");
    if (process->pid == 0) assertion_failed(source_file, __LINE__, "external_process->pid != 0");
    int wait_status = 0;
    const pid_t r = wait_resuming(process->pid, &wait_status, WNOHANG);
    if (r == 0) return;
    // A child reaped elsewhere (or with SIGCHLD ignored) has ended, with a
    // status nobody can know.
    if (r < 0 && errno != ECHILD) return;
    process->exited(r > 0 ? exit_status_of(wait_status) : -1);
    if (event_loop) event_loop->remove_source(STDWeakRef<STDObject>(this));
}

// --------------------------------------------------------------- execute

int execute(const std::vector<std::string> &argv, std::istream *in, std::ostream *out,
            std::ostream *err) {
    if (argv.empty()) assertion_failed(source_file, __LINE__, "argv.size() > 0");
    refuse_nul_bytes(argv[0], argv);
    std::string path;
    if (!path_find_executable(argv[0], path))
        throw STDException("Unable to find executable `" + argv[0] + "'.", severity_error);
    STDEventLoop loop;
    int exit_status;
    {
        STDStreamingExternalProcess<> process(&loop, in, out, err);
        process.stop_loop_when_finished = true;
        process.start(path, argv);
        loop.run();
        if (!process.invariant()) assertion_failed(source_file, __LINE__, "invariant()");
        exit_status = process.status;
    }
    if (exit_status != 0) throw STDExecuteException(exit_status);
    return 0;
}

}  // namespace libstd
