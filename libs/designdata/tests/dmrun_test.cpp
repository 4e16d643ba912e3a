// The program runner: raw wait statuses, the program search along PATH, a
// program that cannot be started, and the limit of 62 arguments.
#include <sys/wait.h>

#include <string>

#include "dmfixture.h"
#include "dmint.h"

namespace {

// The status from wait comes back undecoded: exit 3 gives 3 << 8, which is 768, and a signal gives
// its number in the low bits.
TEST(DmRun, ReturnsTheRawWaitStatus) {
    const std::pair<const char *, int> cases[] = {
        {"exit 0", 0},
        {"exit 3", 3 << 8},
        {"kill -TERM $$", SIGTERM},
    };
    for (auto [script, status] : cases) {
        SCOPED_TRACE(script);
        EXPECT_EQ(_dmRun("/bin/sh", "-c", script, nullptr), status);
    }
    EXPECT_EQ(_dmRun("sh", "-c", "exit 5", nullptr), 5 << 8);  // found along PATH
}

// A program that cannot be run reports on stderr with the system text and returns 256, the status
// of an exit with code 1.
TEST(DmRun, MissingProgramReportsAndReturns256) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(_dmRun("/nonexistent/program", "-l", "cell", nullptr), 256);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "_dmRun: /nonexistent/program: No such file or directory\n");
}

// Output is read from a child process. Arguments pass unsplit, including one with a space and an
// empty one. _dmRunArgv hands argv[0] to the program as given, so $0 is own0.
TEST(DmRun, ArgumentVectorReachesTheProgram) {
    auto r = ts::run_in_child([] {
        _dmRun("/bin/sh", "-c", "echo \"$0|$1|$2\"", "zero", "one two", "", nullptr);
        char *const argv[] = {const_cast<char *>("own0"), const_cast<char *>("-c"),
                              const_cast<char *>("echo $0 $#"), nullptr};
        _dmRunArgv("/bin/sh", argv);
    });
    EXPECT_EQ(r.out, "zero|one two|\nown0 0\n");
}

// A59 is five A10 and nine A1, 59 arguments in all.
#define A1 "x"
#define A10 A1, A1, A1, A1, A1, A1, A1, A1, A1, A1
#define A59 A10, A10, A10, A10, A10, A1, A1, A1, A1, A1, A1, A1, A1, A1

// "-c", the script, "sh" and 59 x's make 62 arguments. The 63rd ends the child with code 2 before
// anything runs, and "returned" is never printed.
TEST(DmRun, SixtyTwoArgumentsRunAndSixtyThreeAreFatal) {
    // "-c", the script and $0 make three arguments; 59 more make 62.
    auto fits = ts::run_in_child([] { _dmRun("/bin/sh", "-c", "echo $#", "sh", A59, nullptr); });
    EXPECT_EQ(fits.out, "59\n");
    auto over = ts::run_in_child([] {
        _dmRun("/bin/sh", "-c", "echo $#", "sh", A59, A1, nullptr);
        std::printf("returned");
    });
    EXPECT_EQ(over.exit_code(), 2);
    EXPECT_EQ(over.err, "fatal error in function _dmRun: too many arguments\n");
    EXPECT_EQ(over.out, "");
}

}  // namespace
