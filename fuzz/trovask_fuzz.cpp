// Fuzz target: the whole layout expander as a child process, on the small
// generated project of trovaskproject.h (its input format there): for every
// input a copy of the base project gets the input's streams and the
// sanitized trovask runs on it.
//
// A run may end in any way the expander itself chooses (status 0, 1, or 2
// from the library's fatal path). A crash, a sanitizer report, or a run
// that answers neither the time limit's SIGTERM nor the following second is
// a finding: its output is printed and the target aborts, so that libFuzzer
// keeps the input. The child's output files are limited to 8 MiB (a write
// beyond ends the run through the error exit) and its allocations to 1 GiB.
// With TROVASK_FUZZ_TRACE set, every run's status, time and standard error
// are printed. No coverage of the child reaches the fuzzer:
// trovask_inprocess_fuzz is the guided one.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "trovaskproject.h"

// The base project is written through the library, whose hook reports.
void dmError(const char *text) { std::fprintf(stderr, "trovask_fuzz: %s\n", text); }

namespace {

namespace fs = std::filesystem;
using trovask_fuzz::Workspace;
using trovask_fuzz::fuzzed_streams;
using trovask_fuzz::read_all;

[[noreturn]] void finding(const char *what, const std::string &output) {
    std::fprintf(stderr, "trovask_fuzz: %s; the expander's standard error:\n%s\n", what, output.c_str());
    std::abort();
}

// Runs trovask with args in dir; returns its wait status, its standard
// error in err.
int run_expander(const std::string &dir, const std::vector<std::string> &args, std::string &err) {
    const std::string err_path = dir + "/.stderr";
    std::vector<std::string> argv_store = {TROVASK_PATH};
    argv_store.insert(argv_store.end(), args.begin(), args.end());
    argv_store.push_back("top");
    std::vector<char *> argv;
    for (std::string &a : argv_store) argv.push_back(a.data());
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0) std::abort();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(120);
        const int out = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0644);
        const int null = open("/dev/null", O_RDWR);
        if (out < 0 || null < 0) _exit(121);
        dup2(null, 0), dup2(null, 1), dup2(out, 2);
        const rlimit fsize{8 << 20, 8 << 20};
        setrlimit(RLIMIT_FSIZE, &fsize);
        setenv("ASAN_OPTIONS",
               "detect_leaks=0:allocator_may_return_null=1:max_allocation_size_mb=1024:"
               "hard_rss_limit_mb=1536",
               1);
        setenv("UBSAN_OPTIONS", "print_stacktrace=1:halt_on_error=1", 1);
        execv(argv[0], argv.data());
        _exit(122);
    }
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    int status = 0;
    bool termed = false;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        const auto elapsed = Clock::now() - start;
        if (!termed && elapsed > std::chrono::seconds(3)) {
            kill(pid, SIGTERM);
            termed = true;
        } else if (termed && elapsed > std::chrono::seconds(5)) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            err = read_all(err_path);
            finding("the run answered no SIGTERM", err);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    err = read_all(err_path);
    return status;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 1) return 0;
    const Workspace &w = trovask_fuzz::workspace();
    const std::vector<std::string> &options = trovask_fuzz::input_options(data);
    const std::map<std::size_t, std::string> streams = trovask_fuzz::input_streams(data, size);

    const std::string dir = w.root + "/run";
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::copy(w.base, dir, fs::copy_options::recursive);
    for (const auto &[which, bytes] : streams) {
        std::ofstream out(dir + "/layout/" + fuzzed_streams[which], std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    std::string err;
    const auto t0 = std::chrono::steady_clock::now();
    const int status = run_expander(dir, options, err);
    if (std::getenv("TROVASK_FUZZ_TRACE"))
        std::fprintf(stderr, "status %d after %.3f s:\n%s", status,
                     std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), err.c_str());
    for (const char *report : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
                               "ERROR: libFuzzer", "hard rss limit"})
        if (err.find(report) != std::string::npos) finding("a sanitizer report", err);
    if (WIFSIGNALED(status) && WTERMSIG(status) != SIGTERM) finding("the run was killed by a signal", err);
    if (WIFEXITED(status) && WEXITSTATUS(status) > 2) finding("an unexpected exit status", err);
    fs::remove_all(dir, ec);
    return 0;
}
