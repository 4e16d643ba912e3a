// The base layer of the test support, for the tests of every library and
// program: temporary directories and files, environment and working-directory
// guards, and runners that execute a function or a program in a child
// process and capture its exit status and output. It uses nothing of the
// project's own code.
#ifndef TESTS_SUPPORT_BASE_TESTBASE_H
#define TESTS_SUPPORT_BASE_TESTBASE_H

#include <cstdio>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ts {

// ------------------------------------------------------------ files

// The folder the tests' scratch folders are made in: $TMPDIR when it is set
// and not empty, else /tmp.
std::string scratch_root();

// A fresh directory below scratch_root(), removed with everything in it at
// the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void write_file(const std::string &path, const std::string &content);
void append_file(const std::string &path, const std::string &content);
std::string read_file(const std::string &path);
bool exists(const std::string &path);
// An anonymous temporary file holding bytes, open for update at its start;
// the caller closes it. An empty one has seen no I/O yet (setvbuf may follow).
std::FILE *file_with(const std::string &bytes);
// The bytes of an open file from offset from to its end, its buffer flushed
// first; the file's position stays.
std::string file_bytes(std::FILE *fp, long from = 0);
void make_dirs(const std::string &path);  // like mkdir -p
void remove_tree(const std::string &path);
// Every regular file below dir with its content, by its path below dir.
std::map<std::string, std::string> files_below(const std::string &dir);
std::vector<std::string> split_lines(const std::string &text);
// The path with every link resolved; the path itself when it does not exist.
std::string real_path(const std::string &path);
// The process's working directory.
std::string current_dir();
// Makes a directory below base whose path is longer than length characters.
std::string make_deep_dir(const std::string &base, std::size_t length);
// Bytes as upper-case hexadecimal pairs separated by blanks ("1E 0E EF").
std::string hex(const std::string &bytes);
// The bytes of a list of values 0 to 255, for golden records.
std::string bytes_of(std::initializer_list<int> values);

// ------------------------------------------------------- environment

// Sets or unsets environment variables and restores them at the end.
class EnvGuard {
public:
    EnvGuard() = default;
    ~EnvGuard();
    EnvGuard(const EnvGuard &) = delete;
    EnvGuard &operator=(const EnvGuard &) = delete;
    EnvGuard &set(const std::string &name, const std::string &value);
    EnvGuard &unset(const std::string &name);

private:
    void remember(const std::string &name);
    std::map<std::string, std::optional<std::string>> saved_;
};

// Changes the working directory and changes back at the end.
class CwdGuard {
public:
    explicit CwdGuard(const std::string &dir);
    ~CwdGuard();
    CwdGuard(const CwdGuard &) = delete;
    CwdGuard &operator=(const CwdGuard &) = delete;

private:
    std::string saved_;
};

// ---------------------------------------------------- child processes

struct ChildResult {
    int status = 0;  // raw wait status
    std::string out;
    std::string err;
    long peak_kib = 0;  // the child's largest resident set (ru_maxrss)
    bool exited() const;
    int exit_code() const;  // -1 when not exited normally
    bool signaled() const;
    int signal() const;
};

// Runs fn in a forked child with standard output and error captured; the
// child exits with 0 when fn returns.
ChildResult run_in_child(const std::function<void()> &fn, const std::string &stdin_text = "");

// Holds programs started one after another at one point, so that they
// begin their work together: each child of a ProgramRun that names the
// barrier waits, just before it runs its program, until release() (the end
// of a pipe they all read).
class Barrier {
public:
    Barrier();
    ~Barrier();
    Barrier(const Barrier &) = delete;
    Barrier &operator=(const Barrier &) = delete;
    void release();
    void wait_in_child() const;  // in a forked child only

private:
    int read_fd_ = -1, write_fd_ = -1;
};

struct ProgramRun {
    std::vector<std::string> argv;        // argv[0] is the program path
    std::string cwd;                      // empty: the current directory
    std::map<std::string, std::string> env_set;
    std::vector<std::string> env_unset;
    std::string stdin_text;
    // Standard descriptors (0, 1, 2) the program starts with closed.
    std::vector<int> closed;
    // When not empty, the program's standard output is this file opened for
    // writing (such as /dev/full) instead of the pipe.
    std::string stdout_file;
    int timeout_seconds = 60;
    // When not negative, the program runs as this user, with the group of
    // the same number and no supplementary groups (see other_user()).
    int uid = -1;
    // Called in the parent with the child's pid once it runs (for signals).
    std::function<void(int pid)> on_start;
    const Barrier *barrier = nullptr;  // the program waits there first
};

ChildResult run_program(const ProgramRun &run);

// A program started in a child process and left running: its output is
// read as it comes, its standard input stays open, unfed, until finish().
// run_program is one started and finished at once. A program still
// running when the object goes is killed and reaped.
class StartedProgram {
public:
    explicit StartedProgram(const ProgramRun &run);
    // Runs fn in a forked child left running, its standard streams captured
    // as a program's (stdin_text fed as its input): the child exits with 0
    // when fn returns.
    explicit StartedProgram(const std::function<void()> &fn, const std::string &stdin_text = "");
    ~StartedProgram();
    StartedProgram(const StartedProgram &) = delete;
    StartedProgram &operator=(const StartedProgram &) = delete;
    int pid() const { return pid_; }
    // Reads the program's output until its standard output or error holds
    // text (true), or until both have ended (false).
    bool wait_for(const std::string &text);
    // Feeds the input, closes it, reads both outputs to their ends and reaps
    // the program.
    ChildResult finish();
    // Closes the program's standard input now, with no input fed, so that
    // programs that wait for its end can be let go one right after the
    // other.
    void end_input();
    // The index of the first of programs to end both its outputs (to end,
    // as a rule), their output read meanwhile.
    static std::size_t first_to_end(const std::vector<StartedProgram *> &programs);
    // The index of the first of programs whose standard output or error
    // holds text, their output read meanwhile; programs.size() when all of
    // them ended both outputs without it.
    static std::size_t first_to_show(const std::vector<StartedProgram *> &programs, const std::string &text);

private:
    StartedProgram(const std::function<void()> &in_child, std::string input, int timeout_seconds);
    bool outputs_ended() const { return out_fd_ < 0 && err_fd_ < 0; }
    // One wait of at most a second on the pipes of programs: input fed,
    // output read; a program past its time is killed.
    static void pump(const std::vector<StartedProgram *> &programs);

    int pid_ = -1;
    int in_fd_ = -1, out_fd_ = -1, err_fd_ = -1;
    std::string input_;
    std::size_t written_ = 0;
    bool feeding_ = false;
    long deadline_ = 0;
    ChildResult result_;
};

// A user other than root for ProgramRun::uid, so that a program meets the
// permission checks that root passes by: the caller's own when it is not
// root, else nobody (65534) when a child can switch to it; -1 when there is
// none.
int other_user();
// Makes uid (and the group of the same number) the owner of path and of
// everything below it, links themselves rather than what they name.
void give_tree(const std::string &path, int uid);

// The directory of built programs (from OKV_BUILD_DIR, set by the test run).
std::string build_dir();

// The path of a built program: build_dir()/programs/NAME/NAME.
std::string program_path(const std::string &name);

}  // namespace ts

#endif
