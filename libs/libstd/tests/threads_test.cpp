// Start-up, exit functions, the global lock and the string hash.
#include <gtest/gtest.h>

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "libstd/threads.h"
#include "testbase.h"

namespace {

// Names of the exit functions in the order they ran; record appends its argument, and the tests
// read the sequence back from here.
std::vector<std::string> calls;

void record(void *arg) { calls.push_back(static_cast<const char *>(arg)); }

// Registers a new exit function while exit functions are already running, to show that such an
// entry waits for the next run instead of joining the current one.
void register_late(void *) {
    calls.push_back("late-registrar");
    libstd::add_exit_function(record, const_cast<char *>("late"));
}

TEST(StringHash, KnownValues) {
    EXPECT_EQ(libstd::string_hash(""), 0);
    EXPECT_EQ(libstd::string_hash("abc"), 3014);
    EXPECT_EQ(libstd::string_hash("\xff"), -1);
}

// Trace: A, late-registrar and C are registered; the first run goes C, late-registrar (which adds
// "late"), A. The second run starts with "late", then repeats C, late-registrar, A, so running the
// list does not empty it.
TEST(ExitFunctions, RunInReverseOrderAndLateEntriesWait) {
    auto r = ts::run_in_child([] {
        libstd::add_exit_function(record, const_cast<char *>("A"));
        libstd::add_exit_function(register_late, nullptr);
        libstd::add_exit_function(record, const_cast<char *>("C"));
        libstd::run_exit_functions();
        std::string first;
        for (auto &c : calls) first += c + ",";
        calls.clear();
        // The "late" added by this run's late-registrar is not printed.
        libstd::run_exit_functions();
        std::string second;
        for (auto &c : calls) second += c + ",";
        std::printf("%s|%s", first.c_str(), second.c_str());
    });
    EXPECT_EQ(r.exit_code(), 0);
    EXPECT_EQ(r.out, "C,late-registrar,A,|late,C,late-registrar,A,");
}

// After the nested releases another thread takes the lock at once. In a
// child, so that a lock left held fails the test instead of hanging it.
TEST(GlobalLock, NestsOnOneThread) {
    auto r = ts::run_in_child([] {
        libstd::lock_global();
        libstd::lock_global();
        libstd::unlock_global();
        libstd::unlock_global();
        // The mutex check is expected to print 1 after the nested lock and unlock.
        std::printf("%d ", libstd::static_mutexes_ok());
        std::fflush(stdout);
        std::atomic<bool> taken{false};
        std::thread other([&] {
            libstd::lock_global();
            taken = true;
            libstd::unlock_global();
        });
        // Polls for up to about 5000 ms in 1 ms steps; joining at once would hang forever if the
        // lock were still held.
        for (int ms = 0; !taken && ms < 5000; ++ms) usleep(1000);
        if (!taken) {
            std::printf("still held");
            std::fflush(stdout);
            // _Exit ends the child without joining or destroying the still-running thread, so the
            // parent sees exit code 3 and the text "still held".
            std::_Exit(3);
        }
        other.join();
        std::printf("free");
    });
    EXPECT_EQ(r.exit_code(), 0);
    EXPECT_EQ(r.out, "1 free");
}

// Static storage starts zeroed, so initialized is 0 until the first lock; the first test below
// relies on nothing in this process having locked plain_mutex before it.
libstd::STDStaticMutex plain_mutex;
libstd::STDStaticRecursiveMutex recursive_mutex;

TEST(StaticMutex, CreatedOnFirstLockOfEitherKind) {
    EXPECT_EQ(plain_mutex.initialized, 0);
    {
        libstd::STDStaticMutexLock guard(plain_mutex);
        EXPECT_EQ(plain_mutex.initialized, 1);
        EXPECT_EQ(pthread_mutex_trylock(&plain_mutex.mutex), EBUSY);  // held by the guard
    }
    EXPECT_EQ(pthread_mutex_trylock(&plain_mutex.mutex), 0);  // released at scope end
    pthread_mutex_unlock(&plain_mutex.mutex);
    {
        libstd::STDStaticMutexLock outer(recursive_mutex);
        libstd::STDStaticMutexLock inner(recursive_mutex);  // nests on one thread
        EXPECT_EQ(recursive_mutex.initialized, 1);
    }
}

[[noreturn]] void throw_error() { throw std::runtime_error("boom"); }
// A throw escaping a noexcept function makes the runtime call std::terminate.
void escape_noexcept() noexcept { throw_error(); }

TEST(Initialize, InstallsTheVerboseTerminateHandler) {
    const std::pair<void (*)(), const char *> cases[] = {
        {escape_noexcept,
         "terminate called after throwing an instance of 'std::runtime_error'\n"
         "  what():  boom\n"},
        {[] { std::terminate(); }, "terminate called without an active exception\n"},
    };
    for (auto [fn, text] : cases) {
        auto r = ts::run_in_child([fn] {
            // A handler that exits with 7 is installed first, so the child ends by SIGABRT with
            // the expected text only if libstd_initialize replaced it.
            std::set_terminate([] { std::_Exit(7); });
            libstd::libstd_initialize();
            fn();
        });
        EXPECT_EQ(r.signal(), SIGABRT);
        EXPECT_EQ(r.err, text);
    }
}

TEST(Initialize, IgnoresSigpipeAndIsIdempotent) {
    auto r = ts::run_in_child([] {
        libstd::libstd_initialize();
        // A second call must change nothing.
        libstd::libstd_initialize();
        int fds[2];
        // Exit code 3 marks a failed pipe instead of a wrong output.
        if (pipe(fds) != 0) _exit(3);
        close(fds[0]);
        // With SIGPIPE ignored, writing to a pipe with no reader returns -1 and sets EPIPE instead
        // of killing the child.
        ssize_t n = write(fds[1], "x", 1);
        std::printf("%zd %d", n, errno == EPIPE);
    });
    EXPECT_EQ(r.exit_code(), 0);
    EXPECT_EQ(r.out, "-1 1");
}

}  // namespace
