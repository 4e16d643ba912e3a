// Exceptions: severities and their names, full messages and what, the
// system-error message rules, the fixed messages of the subclasses, printing
// and the verbose terminate text of an uncaught exception.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>

#include "libstd/STDException.h"
#include "libstd/threads.h"
#include "testbase.h"

namespace {

using libstd::STDException;
using libstd::STDSystemException;

// Severities 1 to 4 are named warning, error, fatal and internal; the full message is the name, a
// colon, a space and the message, and what() returns that same text, so severity 2 with "m" gives
// "error: m".
TEST(Exceptions, FullMessageBeginsWithTheSeverityName) {
    const std::pair<int, const char *> cases[] = {
        {1, "warning: m"}, {2, "error: m"}, {3, "fatal: m"}, {4, "internal: m"}};
    for (auto [severity, full] : cases) {
        STDException e("m", severity);
        EXPECT_EQ(e.severity(), severity);
        EXPECT_EQ(e.message(), "m");
        EXPECT_EQ(e.full_message(), full);
        EXPECT_STREQ(e.what(), full);
    }
    // Outside 1 to 4 there is no name, and the constructor's assertion tested at the end rests on
    // this nullptr.
    EXPECT_EQ(libstd::severity_name(0), nullptr);
    EXPECT_EQ(libstd::severity_name(5), nullptr);
}

TEST(Exceptions, WhatStaysValidWhileTheExceptionLives) {
    auto kept = std::make_unique<STDException>("kept", 2);
    const char *text = kept->what();
    // Making and destroying a hundred other exceptions with long messages, between taking the
    // pointer and reading it, shows that the text does not live in storage shared between
    // exceptions.
    for (int i = 0; i < 100; ++i) STDException other(std::string(100, 'x'), 2);
    EXPECT_STREQ(text, "error: kept");
    // The copy is read after the original is freed, so its what() must not point into the
    // original's text.
    STDException copy = *kept;
    kept.reset();
    EXPECT_EQ(copy.severity(), 2);
    EXPECT_STREQ(copy.what(), "error: kept");
}

TEST(Exceptions, SystemExceptionAppendsTheErrorText) {
    const std::string enoent = std::strerror(ENOENT);
    // An empty text becomes "System error"; one trailing full stop is dropped before the colon, so
    // "two stops.." keeps one; each message ends in the error text and a full stop.
    const std::pair<const char *, std::string> cases[] = {
        {"", "System error: " + enoent + "."},
        {"While calling sem_init().", "While calling sem_init(): " + enoent + "."},
        {"two stops..", "two stops.: " + enoent + "."},
        {"While reading from file descriptor",
         "While reading from file descriptor: " + enoent + "."},
    };
    for (const auto &[text, message] : cases) {
        // Set right before construction because the constructor given only a text takes its error
        // code from errno.
        errno = ENOENT;
        STDSystemException e(text);
        EXPECT_EQ(e.message(), message) << text;
        EXPECT_EQ(e.severity(), 2);
        EXPECT_EQ(e.full_message(), "error: " + message);
    }
    // With errno cleared, the error text can only come from the EAGAIN passed in.
    errno = 0;
    EXPECT_EQ(STDSystemException("x", EAGAIN).message(),
              std::string("x: ") + std::strerror(EAGAIN) + ".");
}

TEST(Exceptions, SubclassesCarryTheirFixedMessages) {
    libstd::STDExecuteException exec(3);
    EXPECT_EQ(exec.status(), 3);
    EXPECT_STREQ(exec.what(), "error: Command exited with status `3'.");
    EXPECT_STREQ(libstd::STDExecuteException(-1).what(),
                 "error: Command exited with status `-1'.");
    EXPECT_STREQ(libstd::STDThreadStopException().what(), "error: Thread stop not caught.");
    libstd::STDTaskFailedException failed("no", 2);
    EXPECT_STREQ(failed.what(), "error: no");
    // Every subclass is caught as the base.
    try {
        throw libstd::STDThreadStopException();
    } catch (const STDException &e) {
        EXPECT_EQ(e.message(), "Thread stop not caught.");
    }
}

TEST(Exceptions, PrintExceptionWritesTheFullMessageWithoutNewline) {
    std::ostringstream out;
    EXPECT_EQ(&libstd::print_exception(out, STDException("bad", 2)), &out);
    out << "|";
    EXPECT_EQ(out.str(), "error: bad|");
}

[[noreturn]] void throw_boom() { throw STDException("boom", 2); }
// The child must not unwind into the test runner.
void escape_noexcept() noexcept { throw_boom(); }

TEST(Exceptions, UncaughtExceptionEndsThroughTheVerboseTerminateHandler) {
    // Throwing out of the noexcept function calls std::terminate, and the expected text is that of
    // the verbose terminate handler, which ends in an abort.
    auto r = ts::run_in_child([] {
        libstd::libstd_initialize();
        escape_noexcept();
    });
    EXPECT_EQ(r.signal(), SIGABRT);
    EXPECT_EQ(r.err,
              "terminate called after throwing an instance of 'libstd::STDException'\n"
              "  what():  error: boom\n");
}

TEST(Exceptions, SeverityOutsideTheFourIsAnAssertion) {
    for (int severity : {0, 5}) {
        // Run in a child because the failing assertion writes an internal message with its file
        // and line and then aborts the process.
        auto r = ts::run_in_child([severity] { STDException e("m", severity); });
        EXPECT_EQ(r.signal(), SIGABRT);
        EXPECT_TRUE(testing::internal::RE::FullMatch(
            r.err,
            "\ninternal: \\*\\*\\* Assertion `severity_name\\(severity\\) != nullptr' failed at "
            "src/STDException.cpp:[0-9]+\n"))
            << r.err;
    }
}

}  // namespace
