// External processes and execute on real /bin/sh scripts: exit statuses,
// signal deaths, programs not found or refused, 1 MiB on both streams, a
// background holder of the output pipe, a child reading its input, the
// signals a child gets back at their defaults, the descriptors it inherits,
// signals during the waits, SIGCHLD ignored, a destroyed process's child
// killed and reaped in bounded time, a pipe failure that leaves no
// descriptor open, NUL bytes refused, a read at the area's bound, and the
// process callbacks.
#include <gtest/gtest.h>

#include <dirent.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "helpers.h"
#include "libstd/exec.h"
#include "libstd/internal.h"

namespace {

using libstd::STDEventLoop;
using libstd::STDExternalProcess;

// The outcome of execute: "0", or the exception's status and message.
struct Executed {
    std::string result, out, err;
};

Executed run_execute(const std::vector<std::string> &argv) {
    Executed run;
    std::ostringstream out, err;
    try {
        run.result = std::to_string(libstd::execute(argv, nullptr, &out, &err));
    } catch (const libstd::STDExecuteException &e) {
        run.result = "status " + std::to_string(e.status()) + ": " + e.what();
    } catch (const libstd::STDException &e) {
        run.result = e.what();
    }
    run.out = out.str();
    run.err = err.str();
    return run;
}

// Prints what run_execute saw, as "result|out|err".
void print_run(const Executed &run) {
    std::printf("%s|%s|%s", run.result.c_str(), run.out.c_str(), run.err.c_str());
}

std::string sh_run(const std::string &script) {
    return started::run([&] { print_run(run_execute({"sh", "-c", script})); }).out;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The descriptors this process has open.
std::set<int> open_descriptors() {
    std::set<int> fds;
    DIR *dir = opendir("/proc/self/fd");
    while (struct dirent *entry = readdir(dir))
        if (entry->d_name[0] != '.') fds.insert(std::stoi(entry->d_name));
    fds.erase(dirfd(dir));
    closedir(dir);
    return fds;
}

void close_all_but_standard_streams() {
    for (int fd : open_descriptors())
        if (fd > 2) ::close(fd);
}

TEST(Execute, StatusesAndStreamsOfShellScripts) {
    const std::pair<const char *, const char *> cases[] = {
        {"exit 0", "0||"},
        {"echo out; echo err >&2; exit 3",
         "status 3: error: Command exited with status `3'.|out\n|err\n"},
        {"echo gone; kill -KILL $$", "status -1: error: Command exited with status `-1'.|gone\n|"},
        {"exit 255", "status 255: error: Command exited with status `255'.||"},
        // Its input is at end of file from the start: the child never waits.
        {"cat; read line; echo \"read $?\"", "0|read 1\n|"},
        // A background process holding the output keeps the command going.
        {"(sleep 1; echo late) & echo early", "0|early\nlate\n|"},
        // Output closed early: the exit is waited for.
        {"exec >&- 2>&-; sleep 0.3; exit 4", "status 4: error: Command exited with status `4'.||"},
    };
    for (auto [script, expected] : cases) EXPECT_EQ(sh_run(script), expected) << script;
}

TEST(Execute, ProgramsNotFoundOrRefused) {
    ts::TempDir tmp;
    ts::write_file(tmp / "plain", "echo never\n");
    ts::write_file(tmp / "garbage", std::string("\x7f" "ELF\x01\x02", 6));
    chmod((tmp / "garbage").c_str(), 0755);
    ::mkdir((tmp / "dir").c_str(), 0755);
    const std::pair<std::string, std::string> cases[] = {
        {"okv-no-such-program", "error: Unable to find executable `okv-no-such-program'.||"},
        {tmp / "plain", "status 255: error: Command exited with status `255'.||"},
        {tmp / "garbage", "status 255: error: Command exited with status `255'.||"},
        {tmp / "dir", "status 255: error: Command exited with status `255'.||"},
    };
    for (const auto &[program, expected] : cases) {
        auto r = started::run([&] { print_run(run_execute({program})); });
        EXPECT_EQ(r.out, expected) << program;
    }
}

// A NUL byte would cut a program name or an argument short in the child:
// execute and both process classes refuse it, naming its position, before
// anything is started (the command would leave the marker).
TEST(Execute, NulBytesAreRefusedBeforeAnythingStarts) {
    ts::TempDir tmp;
    const std::string touch = "touch " + tmp / "ran";
    const std::string nul("a\0b", 3);
    using Start = std::function<void(STDEventLoop &)>;
    const std::pair<Start, std::string> cases[] = {
        {[&](STDEventLoop &) { libstd::execute({"sh", "-c", touch, nul}, nullptr, nullptr, nullptr); },
         "Argument 3 holds a NUL byte."},
        {[&](STDEventLoop &) {
             libstd::execute({std::string("sh\0x", 4), "-c", touch}, nullptr, nullptr, nullptr);
         },
         "The program name holds a NUL byte."},
        {[&](STDEventLoop &loop) {
             STDExternalProcess process(&loop);
             process.start(std::string("/bin/sh\0x", 9), {"sh", "-c", touch});
         },
         "The program name holds a NUL byte."},
        {[&](STDEventLoop &loop) {
             std::ostringstream out;
             libstd::STDStreamingExternalProcess<> process(&loop, nullptr, &out, &out);
             process.start("/bin/sh", {nul, "-c", touch});
         },
         "Argument 0 holds a NUL byte."},
    };
    for (const auto &[start, message] : cases) {
        auto r = started::run([&] {
            STDEventLoop loop;
            std::printf("%s", started::thrown([&] { start(loop); }).c_str());
            std::printf("|%zu", loop.attached_sources().size());
            usleep(100 * 1000);  // time for a child that was started
        });
        EXPECT_EQ(r.out, message + "|0");
        EXPECT_FALSE(ts::exists(tmp / "ran")) << message;
    }
}

// A read into an area whose count is near the bound of its type is the
// out-of-memory report, not a read past the storage.
TEST(ExternalProcess, ReadNearTheAreaBoundIsTheOutOfMemoryReport) {
    auto r = started::run([] {
        int fds[2];
        if (pipe(fds) != 0 || write(fds[1], "x", 1) != 1) std::_Exit(3);
        STDEventLoop loop;
        STDExternalProcess process(&loop);
        libstd::STDArea<char> data;
        const std::uint32_t near = std::numeric_limits<std::uint32_t>::max() - 100;
        libstd::AreaTestAccess::set_counts(data, near, near);
        process.read_available(fds[0], data);
    });
    EXPECT_EQ(r.signal(), SIGABRT) << r.out;
    EXPECT_EQ(r.err, "\ninternal: *** Out of memory at libstd/STDArea:332\n");
}

TEST(Execute, MegabyteOnBothStreamsArrivesIntact) {
    std::string numbers;
    for (int i = 1; i <= 200000; ++i) numbers += std::to_string(i) + "\n";
    ASSERT_GT(numbers.size(), 1u << 20);
    auto r = started::run([] {
        const Executed run = run_execute({"sh", "-c", "seq 1 200000 & seq 1 200000 >&2; wait"});
        std::printf("%s", run.result.c_str());
        std::fprintf(stderr, "%s\n%s", run.out.c_str(), run.err.c_str());
    }, 120);  // a sanitizer build on a busy machine needs far more than 20 s
    EXPECT_EQ(r.out, "0");
    EXPECT_TRUE(r.err == numbers + "\n" + numbers) << r.err.size();
}

TEST(Execute, ChildInheritsOnlyItsStandardStreams) {
    auto r = started::run([] {
        close_all_but_standard_streams();
        print_run(run_execute({"sh", "-c", "ls /proc/$$/fd"}));
    });
    EXPECT_EQ(r.out, "0|0\n1\n2\n|");
}

// The start-up ignores SIGPIPE and a program may ignore SIGHUP; a child
// gets both back at their default actions, so they end it.
TEST(Execute, ChildGetsDefaultPipeAndHangUpSignals) {
    for (const char *name : {"PIPE", "HUP"}) {
        auto r = started::run([&] {
            signal(SIGHUP, SIG_IGN);
            print_run(run_execute({"sh", "-c", std::string("kill -") + name + " $$; echo survived"}));
        });
        EXPECT_EQ(r.out, "status -1: error: Command exited with status `-1'.||") << name;
    }
}

TEST(Execute, SignalsDuringTheWaitsDoNotBreakThem) {
    auto r = started::run([] {
        struct sigaction action = {};
        action.sa_handler = [](int) {};
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;  // no restart: every wait sees EINTR
        sigaction(SIGUSR1, &action, nullptr);
        const pthread_t main_thread = pthread_self();
        std::atomic<bool> done{false};
        std::thread signaller([&] {
            while (!done) {
                pthread_kill(main_thread, SIGUSR1);
                usleep(2000);
            }
        });
        const Executed run = run_execute({"sh", "-c", "sleep 0.3; echo done"});
        done = true;
        signaller.join();
        print_run(run);
    });
    EXPECT_EQ(r.out, "0|done\n|");
}

TEST(Execute, IgnoredSIGCHLDEndsWithStatusMinusOne) {
    auto r = started::run([] {
        signal(SIGCHLD, SIG_IGN);
        const auto start = std::chrono::steady_clock::now();
        print_run(run_execute({"sh", "-c", "echo ran"}));
        std::printf("|%d", seconds_since(start) < 5);
    });
    EXPECT_EQ(r.out, "status -1: error: Command exited with status `-1'.|ran\n||1");
}

TEST(ExternalProcess, DestroyingARunningProcessEndsAndReapsItsChild) {
    const std::pair<const char *, std::vector<std::string>> cases[] = {
        {"/bin/sleep", {"sleep", "30"}},
        {"/bin/sh", {"sh", "-c", "trap '' HUP; exec sleep 30"}},  // needs SIGKILL
    };
    for (const auto &[program, argv] : cases) {
        auto r = started::run([&] {
            STDEventLoop loop;
            pid_t child;
            std::chrono::steady_clock::time_point start;
            {
                STDExternalProcess process(&loop);
                process.start(program, argv);
                child = process.pid;
                usleep(100 * 1000);  // let the script set its trap
                start = std::chrono::steady_clock::now();
            }
            int status;
            const bool reaped = waitpid(child, &status, WNOHANG) < 0 && errno == ECHILD;
            std::printf("%d %d", reaped, seconds_since(start) < 1.0);
        });
        EXPECT_EQ(r.out, "1 1") << argv.back();
    }
}

TEST(ExternalProcess, PipeFailureLeavesNoDescriptorOpen) {
    auto r = started::run([] {
        close_all_but_standard_streams();
        STDEventLoop loop;  // descriptors 3 and 4
        const std::set<int> before = open_descriptors();
        // Room for one pipe more: the second of the three fails.
        struct rlimit limit = {7, 7};
        setrlimit(RLIMIT_NOFILE, &limit);
        STDExternalProcess process(&loop);
        try {
            process.start("/bin/sh", {"sh", "-c", "exit 0"});
            std::printf("started");
        } catch (const libstd::STDSystemException &e) {
            std::printf("%s|%d %d %zu", e.what(), open_descriptors() == before, process.pid,
                        loop.attached_sources().size());
        }
    });
    EXPECT_EQ(r.out, "error: While trying to create a pipe: Too many open files.|1 0 0") << r.err;
}

// A process that journals its callbacks; its finished runs once.
class Journalled : public STDExternalProcess {
public:
    Journalled(STDEventLoop *loop, std::string &journal, const char *input = nullptr)
        : STDExternalProcess(loop), journal(journal), input(input) {
        input_given = input != nullptr;
    }
    ~Journalled() override { journal += "deleted "; }
    void write_ready(int index, int fd) override {
        journal += "write_ready" + std::to_string(index) + " ";
        if (::write(fd, input, std::strlen(input)) < 0) journal += "write-failed ";
        close_input();
    }
    void received(int index, libstd::STDArea<char> &data) override {
        if (data.size() > 0) journal += std::to_string(index) + ":" + std::string(data.data(), data.size()) + " ";
    }
    void stream_closed(int index) override {
        journal += "closed" + std::to_string(index) + " ";
        STDExternalProcess::stream_closed(index);
    }
    void exited(int exit_status) override {
        journal += "exited" + std::to_string(exit_status) + " ";
        STDExternalProcess::exited(exit_status);
    }
    void finished(int exit_status) override {
        journal += "finished" + std::to_string(exit_status) + " ";
        loop->stop();
    }
    std::string &journal;
    const char *input;
};

TEST(ExternalProcess, CallbacksEndInOneFinishedAndTheLoopDeletesTheProcess) {
    auto r = started::run([] {
        std::string journal;
        STDEventLoop loop;
        auto *process = new Journalled(&loop, journal);
        process->remove_when_finished = true;
        process->start("/bin/sh", {"sh", "-c", "echo hi; exit 6"});
        loop.run();
        std::printf("%s|%zu", journal.c_str(), loop.attached_sources().size());
    });
    // exited and the closing of the streams come in the loop's source order;
    // finished comes once, after all three, and the deletion after the pass.
    EXPECT_NE(r.out.find("1:hi\n "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("exited6 "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("closed1 "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("closed2 "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("finished6 deleted |0"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("finished6", r.out.find("finished6") + 1), std::string::npos) << r.out;
}

TEST(ExternalProcess, GivenInputIsFedThroughWriteReady) {
    auto r = started::run([] {
        std::string journal;
        STDEventLoop loop;
        {
            Journalled process(&loop, journal, "fed text\n");
            process.start("/bin/cat", {"cat"});
            loop.run();
        }
        std::printf("%s", journal.c_str());
    });
    EXPECT_NE(r.out.find("write_ready0 closed0 "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("1:fed text\n "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("finished0 deleted "), std::string::npos) << r.out;
}

TEST(ExternalProcess, BrokenInvariantsFailTheirAssertions) {
    auto twice = started::run([] {
        STDEventLoop loop;
        STDExternalProcess process(&loop);
        process.start("/bin/sh", {"sh", "-c", "exit 0"});
        process.start("/bin/sh", {"sh", "-c", "exit 0"});
    });
    EXPECT_EQ(twice.signal(), SIGABRT);
    EXPECT_NE(twice.err.find("Assertion `pid == 0' failed at libstd/exec:"), std::string::npos)
        << twice.err;
    auto empty = started::run([] { libstd::execute({}, nullptr, nullptr, nullptr); });
    EXPECT_EQ(empty.signal(), SIGABRT);
    EXPECT_NE(empty.err.find("Assertion `argv.size() > 0' failed at libstd/exec:"),
              std::string::npos)
        << empty.err;
}

}  // namespace
