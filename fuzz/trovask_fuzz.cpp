// Fuzz target: the whole layout expander on a small generated project whose
// streams come from the input. A base project (a top cell calling a leaf
// cell as an array, with boxes, terminals, labels and non-orthogonal
// elements) is made once; for every input a copy of it gets the input's
// streams and the sanitized trovask runs on it as a child:
//
//   byte 0        the option set (table below)
//   then chunks   [stream index][length] and that many bytes, which replace
//                 the stream of the fuzzed-streams table (a later chunk for
//                 the same stream is appended to it)
//
// A run may end in any way the expander itself chooses (status 0, 1, or 2
// from the library's fatal path). A crash, a sanitizer report, or a run
// that answers neither the time limit's SIGTERM nor the following second is
// a finding: its output is printed and the target aborts, so that libFuzzer
// keeps the input. The child's output files are limited to 8 MiB (a write
// beyond ends the run through the error exit) and its allocations to 1 GiB.
// With TROVASK_FUZZ_TRACE set, every run's status, time and standard error
// are printed.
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
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "layoutgen.h"

// The base project is written through the library, whose hook reports.
void dmError(const char *text) { std::fprintf(stderr, "trovask_fuzz: %s\n", text); }

namespace {

namespace fs = std::filesystem;
using gen::call;

const char *const fuzzed_streams[] = {
    "top/box",       "top/mc",        "top/nor",      "top/term",      "top/annotations",
    "top/info",      "leaf/box",      "leaf/nor",     "leaf/term",     "leaf/annotations",
    "leaf/mc",       "leaf/info",     "leaf/is_macro", "top/3Dbox",    "top/netterm",
};
constexpr std::size_t stream_count = sizeof fuzzed_streams / sizeof fuzzed_streams[0];

const std::vector<std::vector<std::string>> option_sets = {
    {},      {"-d"},  {"-d4"}, {"-w0,15,0,15"}, {"-H"},  {"-h"},  {"-N"},      {"-b"},
    {"-c1"}, {"-c0"}, {"-M"},  {"-O"},          {"-vv"}, {"-hb"}, {"-Nd2"},    {"-w-5,8,2,30", "-d2"},
};

struct Workspace {
    std::string root, install, base;
};

// Made on first use and never destroyed, so that the removal at exit still
// finds it.
const Workspace &workspace() {
    static const Workspace &w = *[] {
        auto *made_on_heap = new Workspace;
        Workspace &made = *made_on_heap;
        char templ[] = "/tmp/trovaskfuzz.XXXXXX";
        if (!mkdtemp(templ)) std::abort();
        made.root = templ;
        made.install = made.root + "/install";
        made.base = made.root + "/base";
        gen::make_installation(made.install, {{"od", 0}, {"ps", 0}, {"in", 1}, {"cmf", 0}});
        gen::make_project(made.base);
        setenv("OKVPATH", made.install.c_str(), 1);
        unsetenv("CWD");
        dmInit("trovask_fuzz");
        gen::Cell leaf{"leaf", {{0, 0, 10, 0, 4}, {2, 1, 3, 1, 3, 5, 1, 0, 0}}, {}, {}, "", false};
        leaf.nors = {{1, 1, {{0, 0}, {6, 0}, {0, 6}}}, {3, 3, {{5, 5}, {3, 1}, {45, 0}, {0, 90}}}};
        gen::Cell top{"top", {{3, -5, 40, -5, 0}}, {}, {call("a", "leaf", 0, 0, 1, 1, 12, 1, 12)}, "", false};
        top.nors = {{1, 5, {{2, 0}, {0, 20}, {10, 0}, {0, 5}}}};
        gen::write_design(made.base, {{leaf, top}, {}});
        dmQuit();
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(workspace().root, ec);
        });
        return made_on_heap;
    }();
    return w;
}

std::string read_all(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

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
        const int out = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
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
    const Workspace &w = workspace();
    const std::vector<std::string> &options = option_sets[data[0] % option_sets.size()];

    std::map<std::size_t, std::string> streams;
    for (std::size_t pos = 1; pos + 2 <= size;) {
        const std::size_t which = data[pos] % stream_count;
        const std::size_t length = std::min<std::size_t>(data[pos + 1], size - pos - 2);
        auto [it, fresh] = streams.try_emplace(which);
        if (fresh) it->second.clear();
        it->second.append(reinterpret_cast<const char *>(data + pos + 2), length);
        pos += 2 + length;
    }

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
