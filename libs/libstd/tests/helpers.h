// Helpers of the runtime library's tests: a child process that has started
// the library, the text of an assertion report, and the message of a thrown
// exception. The parent test process itself never starts the library, so
// what a child inherits is fresh.
#ifndef LIBSTD_TESTS_HELPERS_H
#define LIBSTD_TESTS_HELPERS_H

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "libstd/STDException.h"
#include "libstd/STDThread.h"
#include "libstd/threads.h"
#include "testbase.h"

namespace started {

// Runs fn in a child after the library's start-up, under an alarm of
// `seconds` so that a hanging thread fails the test.
inline ts::ChildResult run(const std::function<void()> &fn, unsigned seconds = 20) {
    return ts::run_in_child([&] {
        if (libstd::STDThread::current()) {
            std::fprintf(stderr, "the test process started the library\n");
            std::_Exit(99);
        }
        alarm(seconds);
        libstd::libstd_initialize();
        fn();
    });
}

// The report of a failed assertion of that text at file:line.
inline std::string assertion(const std::string &text, const std::string &at) {
    return "\ninternal: *** Assertion `" + text + "' failed at " + at + "\n";
}

// The message of the exception of type E that fn throws.
template <class E = libstd::STDException, class Fn>
std::string thrown(Fn fn) {
    try {
        fn();
    } catch (const E &e) {
        return e.message();
    }
    return "nothing thrown";
}

}  // namespace started

#endif
