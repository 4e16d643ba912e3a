// The prefixing runner: every line of the program's standard output and
// standard error passed on behind the prefix, the status returned (0, the
// exit status, -1 for a signal death), and a program that cannot be found.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "designdata/dm.h"
#include "libstd/STDException.h"
#include "testbase.h"

namespace {

// Runs the script through _dmRunPrefixed in a child under a watchdog; the
// child's output ends in the result in brackets.
ts::ChildResult run_prefixed(const char *script) {
    return ts::run_in_child([script] {
        alarm(20);
        char *argv[] = {const_cast<char *>("sh"), const_cast<char *>("-c"),
                        const_cast<char *>(script), nullptr};
        std::printf("ours\n");
        const int result = _dmRunPrefixed("not used", argv, "P> ");
        std::printf("[%d]", result);
    });
}

TEST(DmRunPrefixed, EveryLineIsPrefixedAndTheStatusReturned) {
    struct Case {
        const char *script;
        const char *out, *err;
    };
    const Case cases[] = {
        {"printf 'one\\ntwo\\n'; printf 'e1\\ne2\\n' >&2", "ours\nP> one\nP> two\n[0]",
         "P> e1\nP> e2\n"},
        {"echo out; echo err >&2; exit 3", "ours\nP> out\n[3]", "P> err\n"},
        {"echo before; kill -KILL $$", "ours\nP> before\n[-1]", ""},
        // A line that arrives in two pieces gets one prefix; so does a last
        // line without its newline.
        {"printf 'a'; sleep 0.1; printf 'b\\nc'; printf 'x' >&2", "ours\nP> ab\nP> c[0]", "P> x"},
        {"exit 0", "ours\n[0]", ""},
    };
    for (const Case &c : cases) {
        auto r = run_prefixed(c.script);
        EXPECT_EQ(r.out, c.out) << c.script;
        EXPECT_EQ(r.err, c.err) << c.script;
        EXPECT_EQ(r.exit_code(), 0) << c.script;
    }
}

TEST(DmRunPrefixed, ProgramNotFoundReachesTheCallerAsAnException) {
    auto r = ts::run_in_child([] {
        alarm(20);
        char *argv[] = {const_cast<char *>("okv-no-such-program"), nullptr};
        try {
            _dmRunPrefixed(nullptr, argv, "P> ");
        } catch (const libstd::STDException &e) {
            std::printf("%s", e.what());
        }
    });
    EXPECT_EQ(r.out, "error: Unable to find executable `okv-no-such-program'.");
    EXPECT_EQ(r.err, "");
}

}  // namespace
