// Start-up, exit functions, the global lock and the string hash.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libstd/threads.h"
#include "testsupport.h"

namespace {

std::vector<std::string> calls;

void record(void *arg) { calls.push_back(static_cast<const char *>(arg)); }

void register_late(void *) {
    calls.push_back("late-registrar");
    libstd::add_exit_function(record, const_cast<char *>("late"));
}

TEST(StringHash, KnownValues) {
    EXPECT_EQ(libstd::string_hash(""), 0);
    EXPECT_EQ(libstd::string_hash("abc"), 3014);
    EXPECT_EQ(libstd::string_hash("\xff"), -1);
}

TEST(ExitFunctions, RunInReverseOrderAndLateEntriesWait) {
    auto r = ts::run_in_child([] {
        libstd::add_exit_function(record, const_cast<char *>("A"));
        libstd::add_exit_function(register_late, nullptr);
        libstd::add_exit_function(record, const_cast<char *>("C"));
        libstd::run_exit_functions();
        std::string first;
        for (auto &c : calls) first += c + ",";
        calls.clear();
        libstd::run_exit_functions();
        std::string second;
        for (auto &c : calls) second += c + ",";
        std::printf("%s|%s", first.c_str(), second.c_str());
    });
    EXPECT_EQ(r.exit_code(), 0);
    EXPECT_EQ(r.out, "C,late-registrar,A,|late,C,late-registrar,A,");
}

TEST(GlobalLock, NestsOnOneThread) {
    libstd::lock_global();
    libstd::lock_global();
    libstd::unlock_global();
    libstd::unlock_global();
    EXPECT_TRUE(libstd::static_mutexes_ok());
}

TEST(Initialize, IgnoresSigpipeAndIsIdempotent) {
    auto r = ts::run_in_child([] {
        libstd::libstd_initialize();
        libstd::libstd_initialize();
        int fds[2];
        if (pipe(fds) != 0) _exit(3);
        close(fds[0]);
        ssize_t n = write(fds[1], "x", 1);
        std::printf("%zd %d", n, errno == EPIPE);
    });
    EXPECT_EQ(r.exit_code(), 0);
    EXPECT_EQ(r.out, "-1 1");
}

}  // namespace
