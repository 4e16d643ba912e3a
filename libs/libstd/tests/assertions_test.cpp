// Assertion reports and dynamic assertions: the shown file name, the three
// reports and their abort, the list file ":assert" with its forms, and the
// count reported by the exit functions.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "libstd/assertions.h"
#include "libstd/threads.h"
#include "testbase.h"

namespace {

// Only the last two components are kept. A path with two or fewer components is shown whole,
// including a leading slash. For example, "/a/b/c" becomes "b/c", while "/libstd/threads.cpp"
// stays as it is.
TEST(Assertions, ShownFileNameKeepsTheLastTwoComponents) {
    const std::pair<const char *, const char *> cases[] = {
        {"/home/build/libs/libstd/threads.cpp", "libstd/threads.cpp"},
        {"a/b/c", "b/c"},
        {"/a/b/c", "b/c"},
        {"libstd/threads.cpp", "libstd/threads.cpp"},
        {"/libstd/threads.cpp", "/libstd/threads.cpp"},
        {"threads.cpp", "threads.cpp"},
        {"/threads.cpp", "/threads.cpp"},
        {"", ""},
    };
    for (auto [file, shown] : cases) EXPECT_STREQ(libstd::shown_file_name(file), shown) << file;
}

// Each report goes to standard error as a line that starts with a newline and "internal: ***",
// followed by the shown file name and line, and then aborts. This is why each case runs in a child
// process.
TEST(Assertions, ReportsPrintAndAbort) {
    const std::pair<std::function<void()>, const char *> cases[] = {
        {[] { libstd::assertion_failed("/src/libs/libstd/area.cpp", 12, "count > 0"); },
         "\ninternal: *** Assertion `count > 0' failed at libstd/area.cpp:12\n"},
        {[] { libstd::out_of_memory("/src/libs/libstd/area.cpp", 34); },
         "\ninternal: *** Out of memory at libstd/area.cpp:34\n"},
        {[] { libstd::unreachable_code("x.cpp", 56); },
         "\ninternal: *** Unreachable code hit at x.cpp:56\n"},
    };
    for (const auto &[report, text] : cases) {
        auto r = ts::run_in_child(report);
        EXPECT_TRUE(r.signaled());
        EXPECT_EQ(r.signal(), SIGABRT);
        EXPECT_EQ(r.err, text);
    }
}

struct ListCase {
    const char *name;
    const char *file;   // ":assert" or "@:assert"; nullptr: no list file
    const char *text;
    std::vector<const char *> lookups;
    std::string results;  // one digit per lookup
    std::string err;      // standard error after the exit functions ran
};

const std::string warning =
    "warning: Your `:assert' file should not contain '/' characters.\n";

// Lookups match by base name. A blank line matches nothing, and "*" enables every file. Names that
// contain '/' draw one warning and never match, and "@:assert" is read as well. The count line
// appears only when some lookup was enabled: "a.cpp " with its trailing blank enables nothing, so
// standard error stays empty.
const std::vector<ListCase> list_cases = {
    {"no list file", nullptr, "", {"/s/a.cpp", "/s/b.cpp"}, "00", ""},
    {"names by base name", ":assert", "a.cpp\n\nc.cpp", {"/s/a.cpp", "/s/b.cpp", "c.cpp", "/x/c.cpp"},
     "1011", "internal: *** Executed 3 dynamic assertion(s).\n"},
    {"star enables all", ":assert", "*\na.cpp\n", {"/s/b.cpp", "z"}, "11",
     "internal: *** Executed 2 dynamic assertion(s).\n"},
    {"names with a directory warn once and never match", ":assert",
     "s/a.cpp\nt/b.cpp\nb.cpp\n", {"/s/a.cpp", "s/a.cpp", "/t/b.cpp"}, "001",
     warning + "internal: *** Executed 1 dynamic assertion(s).\n"},
    {"the second list name", "@:assert", "a.cpp\n", {"/s/a.cpp"}, "1",
     "internal: *** Executed 1 dynamic assertion(s).\n"},
    {"a line with a blank is a name of its own", ":assert", "a.cpp \n", {"/s/a.cpp"}, "0", ""},
};

TEST(DynamicAssertions, ListFileForms) {
    for (const ListCase &c : list_cases) {
        SCOPED_TRACE(c.name);
        ts::TempDir dir;
        if (c.file) ts::write_file(dir / c.file, c.text);
        // Standard output is flushed before the exit functions run, so the lookup digits are
        // captured before the count is written to standard error.
        auto r = ts::run_in_child([&] {
            ts::CwdGuard cwd(dir.path());
            for (const char *file : c.lookups)
                std::putchar(libstd::dynamic_assertion_enabled(file) ? '1' : '0');
            std::fflush(stdout);
            libstd::run_exit_functions();
        });
        EXPECT_EQ(r.out, c.results);
        EXPECT_EQ(r.err, c.err);
    }
}

// A list that was missing is looked for again on the next lookup (0, then 1). Once the list has
// been read, emptying the file changes nothing (still 1).
TEST(DynamicAssertions, MissingListIsLookedForAgain) {
    ts::TempDir dir;
    auto r = ts::run_in_child([&] {
        ts::CwdGuard cwd(dir.path());
        std::putchar(libstd::dynamic_assertion_enabled("/s/a.cpp") ? '1' : '0');
        ts::write_file(dir / ":assert", "a.cpp\n");
        std::putchar(libstd::dynamic_assertion_enabled("/s/a.cpp") ? '1' : '0');
        // Once read, the list stays.
        ts::write_file(dir / ":assert", "");
        std::putchar(libstd::dynamic_assertion_enabled("/s/a.cpp") ? '1' : '0');
    });
    EXPECT_EQ(r.out, "011");
}

}  // namespace
