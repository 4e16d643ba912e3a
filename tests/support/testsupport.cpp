// Temporary directories, the temporary installation, the project builder,
// environment guards and the child-process runners of the tests.
#include "testsupport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace ts {

// ------------------------------------------------------------ files

TempDir::TempDir() {
    char templ[] = "/tmp/okvtest.XXXXXX";
    // mkdtemp replaces the XXXXXX in templ in place and makes the folder with mode 0700.
    if (!mkdtemp(templ)) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
}

TempDir::~TempDir() { remove_tree(path_); }

void write_file(const std::string &path, const std::string &content) {
    // trunc replaces any earlier content; binary writes the bytes as given.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path);
    out << content;
}

void append_file(const std::string &path, const std::string &content) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    if (!out) throw std::runtime_error("cannot append to " + path);
    out << content;
}

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream s;
    // Copies the whole file, so an empty file gives an empty string.
    s << in.rdbuf();
    return s.str();
}

bool exists(const std::string &path) {
    struct stat st;
    // lstat does not follow links, so a dangling link still counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

// An existing folder is not an error; other failures throw std::filesystem_error.
void make_dirs(const std::string &path) { fs::create_directories(path); }

void remove_tree(const std::string &path) {
    std::error_code ec;
    // Make everything writable first, so that tests may leave read-only parts.
    fs::remove_all(path, ec);
}

std::vector<std::string> split_lines(const std::string &text) {
    std::vector<std::string> lines;
    std::string line;
    // A last line without a newline is kept, and a final newline adds no empty entry: "a\n\nb"
    // gives "a", "", "b".
    std::istringstream in(text);
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

std::string real_path(const std::string &path) {
    char buf[PATH_MAX];
    // If realpath fails, the path comes back unchanged.
    return realpath(path.c_str(), buf) ? buf : path;
}

std::string current_dir() {
    char buf[PATH_MAX];
    return getcwd(buf, sizeof buf) ? buf : "";
}

std::string make_deep_dir(const std::string &base, std::size_t length) {
    // Adds "/" plus 50 'd' until the path is longer than length: base "/tmp/x" (6 characters) with
    // length 100 grows to 57, then 108 characters.
    std::string dir = base;
    while (dir.size() <= length) dir += "/" + std::string(50, 'd');
    make_dirs(dir);
    return dir;
}

std::string hex(const std::string &bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // Bytes are read as unsigned, so a value above 127 gives its two digits and not a negative
    // index, and "\x0a" gives "0A".
    for (unsigned char c : bytes) {
        if (!out.empty()) out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// ------------------------------------------------------- environment

void EnvGuard::remember(const std::string &name) {
    // Only the first set or unset of a name saves its value, so the destructor brings back the
    // value from before the guard, not one set in between.
    if (saved_.count(name)) return;
    const char *v = std::getenv(name.c_str());
    saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
}

EnvGuard &EnvGuard::set(const std::string &name, const std::string &value) {
    remember(name);
    setenv(name.c_str(), value.c_str(), 1);
    return *this;
}

EnvGuard &EnvGuard::unset(const std::string &name) {
    remember(name);
    unsetenv(name.c_str());
    return *this;
}

EnvGuard::~EnvGuard() {
    // Only saved names are restored; a value of nullopt means the variable was unset and is unset
    // again.
    for (auto &[name, value] : saved_) {
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
}

CwdGuard::CwdGuard(const std::string &dir) {
    char buf[4096];
    if (!getcwd(buf, sizeof buf)) throw std::runtime_error("getcwd failed");
    // The old folder is saved before chdir; if the chdir throws, the constructor fails, no
    // destructor runs, and the folder is unchanged.
    saved_ = buf;
    if (chdir(dir.c_str()) != 0) throw std::runtime_error("cannot chdir to " + dir);
}

CwdGuard::~CwdGuard() {
    // A destructor must not throw, so a failure to change back is only printed.
    if (chdir(saved_.c_str()) != 0) std::perror("CwdGuard");
}

// ------------------------------------------------------ installation

std::vector<Mask> default_masks() {
    return {{"od", 0}, {"ps", 0}, {"in", 1}, {"cmf", 0}};
}

Installation::Installation() {
    make_dirs(dir_ / "share/lib/process");
    processlist_ = "# id name\n";
    write_processlist(processlist_);
    add_process(1, "testproc", default_masks());
    gen::write_scrovel(path(), scrovel_log());
}

void Installation::add_process(int id, const std::string &name, const std::vector<Mask> &masks) {
    gen::write_process(path(), name, masks);
    processlist_ += std::to_string(id) + " " + name + "\n";
    write_processlist(processlist_);
}

std::string Installation::process_dir(const std::string &name) const {
    return dir_ / ("share/lib/process/" + name);
}

void Installation::write_processlist(const std::string &content) {
    write_file(processlist_path(), content);
}

std::string Installation::processlist_path() const { return dir_ / "share/lib/process/processlist"; }

std::string Installation::scrovel_log() const { return dir_ / "scrovel.log"; }

std::vector<std::string> Installation::scrovel_runs() const {
    if (!exists(scrovel_log())) return {};
    return split_lines(read_file(scrovel_log()));
}

// ---------------------------------------------------------- projects

Project::Project(const std::string &dir, const Dmrc &rc) : path_(dir) { gen::make_project(path_, rc); }

void Project::write_dmrc(const std::string &content) { write_file(path_ + "/.dmrc", content); }

void Project::add_cell(const std::string &view, const std::string &cell) {
    make_dirs(path_ + "/" + view + "/" + cell);
    append_file(path_ + "/" + view + "/celllist", cell + "\n");
}

std::string Project::stream_path(const std::string &view, const std::string &cell,
                                 const std::string &stream) const {
    return path_ + "/" + view + "/" + cell + "/" + stream;
}

void Project::write_stream(const std::string &view, const std::string &cell,
                           const std::string &stream, const std::string &bytes) {
    make_dirs(path_ + "/" + view + "/" + cell);
    write_file(stream_path(view, cell, stream), bytes);
}

std::string Project::read_stream(const std::string &view, const std::string &cell,
                                 const std::string &stream) const {
    return read_file(stream_path(view, cell, stream));
}

// ---------------------------------------------------- child processes

bool ChildResult::exited() const { return WIFEXITED(status); }
// A child killed by a signal, such as SIGKILL on timeout, gives -1 here, while signaled() is true.
int ChildResult::exit_code() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
bool ChildResult::signaled() const { return WIFSIGNALED(status); }
int ChildResult::signal() const { return WIFSIGNALED(status) ? WTERMSIG(status) : 0; }

namespace {

// Reads both pipes to their ends while feeding the input, then reaps the child.
ChildResult collect(pid_t pid, int in_fd, int out_fd, int err_fd, const std::string &input,
                    int timeout_seconds) {
    ChildResult r;
    std::size_t written = 0;
    // With no input, stdin is closed at once, so the child reads end-of-file straight away.
    if (input.empty() && in_fd >= 0) {
        close(in_fd);
        in_fd = -1;
    }
    const auto deadline = std::time(nullptr) + timeout_seconds;
    // The loop runs until both output pipes reach end-of-file; a stdin still being fed does not
    // keep it going.
    while (out_fd >= 0 || err_fd >= 0) {
        struct pollfd fds[3];
        int n = 0;
        if (out_fd >= 0) fds[n++] = {out_fd, POLLIN, 0};
        if (err_fd >= 0) fds[n++] = {err_fd, POLLIN, 0};
        if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
        // The wait is at most 1000 ms, so the deadline is checked at least about once a second
        // even when the child is silent.
        int ready = poll(fds, n, 1000);
        // EINTR just loops again; any other poll error stops collecting.
        if (ready < 0 && errno != EINTR) break;
        if (std::time(nullptr) > deadline) {
            // Output collected so far is kept, and the waitpid below reaps the killed child.
            kill(pid, SIGKILL);
            break;
        }
        for (int i = 0; i < n; ++i) {
            if (!fds[i].revents) continue;
            int fd = fds[i].fd;
            if (fd == in_fd) {
                // Writes may be partial, so written keeps the offset. A write error, such as EPIPE
                // after the child closed stdin (the parent ignores SIGPIPE), closes the pipe.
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
                // A return of 0 (end-of-file) or an error closes this pipe, and it is marked -1 so
                // it drops out of the next poll.
                close(fd);
                (fd == out_fd ? out_fd : err_fd) = -1;
            }
        }
    }
    // Closes pipes left open when a timeout or poll error ended the loop; waitpid is retried on
    // EINTR.
    for (int fd : {in_fd, out_fd, err_fd})
        if (fd >= 0) close(fd);
    while (waitpid(pid, &r.status, 0) < 0 && errno == EINTR) {
    }
    return r;
}

struct Pipes {
    // Index 0 of each pipe is its read end and index 1 its write end.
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
    // The originals are closed so that the child holds only 0, 1 and 2; a copy of the stdin write
    // end would keep the child from ever reading end-of-file.
    for (int fd : {p.in[0], p.in[1], p.out[0], p.out[1], p.err[0], p.err[1]}) close(fd);
}

// Forks a child whose standard streams are the pipes and runs in_child
// there (it never returns); the parent keeps its ends of the pipes.
pid_t spawn(Pipes &p, const std::function<void()> &in_child) {
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        attach_child(p);
        // The parent sets SIGPIPE to ignored, and an ignored signal stays ignored across fork and
        // exec, so the child gets the default back.
        signal(SIGPIPE, SIG_DFL);
        in_child();
        // Reached only if in_child returns, as after a failed execv; _exit skips atexit handlers
        // and stdio buffers copied from the parent.
        _exit(127);
    }
    // The parent closes the child's ends, so the output pipes reach end-of-file once the child and
    // its descendants close them.
    close(p.in[0]);
    close(p.out[1]);
    close(p.err[1]);
    // Writing stdin to a child that has exited then fails with EPIPE instead of killing the test
    // binary; the setting stays in force after this call.
    signal(SIGPIPE, SIG_IGN);
    return pid;
}

}  // namespace

ChildResult run_in_child(const std::function<void()> &fn, const std::string &stdin_text) {
    // Flushed before fork, so output still buffered is not written a second time by the child.
    std::fflush(nullptr);
    Pipes p;
    const pid_t pid = spawn(p, [&] {
        fn();
        // _exit does not flush stdio, so the child flushes what fn printed first.
        std::fflush(nullptr);
        _exit(0);
    });
    // A fixed 60-second timeout applies to the function.
    return collect(pid, p.in[1], p.out[0], p.err[0], stdin_text, 60);
}

ChildResult run_program(const ProgramRun &run) {
    std::fflush(nullptr);
    Pipes p;
    const pid_t pid = spawn(p, [&] {
        // These changes happen in the child only, so the test process keeps its folder and
        // environment; a failed chdir exits with 126, and names are unset before they are set, so
        // a name in both lists ends up set.
        if (!run.cwd.empty() && chdir(run.cwd.c_str()) != 0) _exit(126);
        for (const auto &name : run.env_unset) unsetenv(name.c_str());
        for (const auto &[name, value] : run.env_set) setenv(name.c_str(), value.c_str(), 1);
        std::vector<char *> argv;
        for (const auto &a : run.argv) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        // A SIGINT or SIGTERM disposition set to ignored would survive execv, so both are reset to
        // default for the program.
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        // If execv fails, control falls back to spawn, which exits with 127.
        execv(argv[0], argv.data());
    });
    // Runs after fork and before any output is read, so the child may already be running or even
    // have exited.
    if (run.on_start) run.on_start(pid);
    return collect(pid, p.in[1], p.out[0], p.err[0], run.stdin_text, run.timeout_seconds);
}

std::string build_dir() {
    const char *dir = std::getenv("OKV_BUILD_DIR");
    // Unset gives ".", which is resolved against the working directory when used.
    return dir ? dir : ".";
}

}  // namespace ts

namespace ts {

std::string program_path(const std::string &name) {
    // With OKV_BUILD_DIR=/b and name "foo" this gives "/b/programs/foo/foo".
    return build_dir() + "/programs/" + name + "/" + name;
}

}  // namespace ts
