// Fuzz target: the whole layout expander run in this process, guided by its
// coverage, on the small generated project of trovaskproject.h (its input
// format there). A copy of the base project is made once; for every input
// its fuzzed streams are written anew (the input's or the base's) and the
// expander runs on it through run_in_this_process, from the project's
// directory, with the library's and the expander's state reset after every
// run.
//
// A run may end with status 0 or 1 (the library's fatal path, which ends
// the process with status 2, lies beyond what the project can reach). Each
// run gets a SIGTERM after run_seconds, which it must answer through its
// error exit; libFuzzer's own time limit (-timeout) catches a run that does
// not. Files the run writes are limited to 8 MiB: a write beyond fails and
// ends the run through the error exit. A signal meant for the fuzzer that
// the run took for its own is sent again once the run has ended.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "trovask.h"
#include "trovaskproject.h"

namespace {

namespace fs = std::filesystem;
using trovask_fuzz::fuzzed_streams;
using trovask_fuzz::read_all;
using trovask_fuzz::stream_count;

constexpr int run_seconds = 2;
constexpr rlim_t file_size_limit = 8 << 20;

struct Target {
    std::string dir;                  // the copy the runs work on
    std::vector<std::string> base;    // the base's bytes of every fuzzed stream
    timer_t timer{};
};

// The time limit of a run: its signal (a real-time one, which neither
// libFuzzer nor the sanitizers use) sends the run a SIGTERM, unless the run
// has ended and given SIGTERM back to the fuzzer.
volatile sig_atomic_t limit_reached = 0;
extern "C" void on_time_limit(int) {
    struct sigaction term {};
    sigaction(SIGTERM, nullptr, &term);
    if (term.sa_handler != on_signal) return;
    limit_reached = 1;
    raise(SIGTERM);
}

void write_all(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) std::abort();
}

Target &target() {
    static Target &t = *[] {
        auto *made = new Target;
        const trovask_fuzz::Workspace &w = trovask_fuzz::workspace();
        made->dir = w.root + "/run";
        fs::copy(w.base, made->dir, fs::copy_options::recursive);
        // Without a clean-up program the error exit's runner still starts
        // one and reports that it cannot run it, without the cost of a
        // program started for every input that ends in the error exit.
        fs::remove(w.install + "/linux-2.6-i686/bin/scrovel");
        for (const char *stream : fuzzed_streams) made->base.push_back(read_all(w.base + "/layout/" + stream));
        struct sigaction sa {};
        sa.sa_handler = on_time_limit;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGRTMIN, &sa, nullptr);
        sigevent ev{};
        ev.sigev_notify = SIGEV_SIGNAL;
        ev.sigev_signo = SIGRTMIN;
        if (timer_create(CLOCK_MONOTONIC, &ev, &made->timer) != 0) std::abort();
        return made;
    }();
    return t;
}

void arm(timer_t timer, int seconds) {
    itimerspec spec{};
    spec.it_value.tv_sec = seconds;
    timer_settime(timer, 0, &spec, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 1) return 0;
    Target &t = target();
    const std::map<std::size_t, std::string> streams = trovask_fuzz::input_streams(data, size);
    for (std::size_t i = 0; i < stream_count; ++i) {
        const auto it = streams.find(i);
        write_all(t.dir + "/layout/" + fuzzed_streams[i], it != streams.end() ? it->second : t.base[i]);
    }
    std::vector<std::string> args = {"trovask"};
    for (const std::string &option : trovask_fuzz::input_options(data)) args.push_back(option);
    args.push_back("top");
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    // libFuzzer keeps its corpus by relative paths: the run's working
    // directory is the project only while it runs.
    const int home = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (home < 0 || chdir(t.dir.c_str()) != 0) std::abort();
    rlimit fsize{};
    getrlimit(RLIMIT_FSIZE, &fsize);
    const rlimit limited{file_size_limit, fsize.rlim_max};
    setrlimit(RLIMIT_FSIZE, &limited);
    limit_reached = 0;
    arm(t.timer, run_seconds);

    const int status = run_in_this_process(static_cast<int>(args.size()), argv.data());

    arm(t.timer, 0);
    setrlimit(RLIMIT_FSIZE, &fsize);
    if (fchdir(home) != 0) std::abort();
    close(home);
    if (status != 0 && status != 1) std::abort();
    // Everything the run left is released within the input, so that its
    // allocations and releases balance and libFuzzer's leak check stays on.
    const int recorded = pending_signal;
    reset_run_state();
    if (recorded && !(recorded == SIGTERM && limit_reached)) raise(recorded);
    return 0;
}
