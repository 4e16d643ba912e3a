// Environment: the installation root's fatal exits and its cache, the home
// directory, integer variables, the setter's single entry per name and the
// texts it hands out, which stay valid when the variable changes again and
// are handed out again when an assignment comes back.
#include <gtest/gtest.h>

#include <malloc.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "libstd/STDPath.h"
#include "libstd/environment.h"
#include "testbase.h"

extern char **environ;

#if defined(__SANITIZE_ADDRESS__)
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

using namespace libstd;

TEST(Environment, InstallationRootEndsTheProcessWhenUnusable) {
    ts::TempDir dir;
    ts::write_file(dir / "file", "");
    const std::string unset = "fatal: Your `OKVPATH' variable is not set properly.\n";
    const std::string missing =
        "fatal: Your `OKVPATH' variable points to a non-existing directory.\n";
    struct Case {
        bool set;
        std::string value;
        int status;
        std::string err;
    };
    const Case cases[] = {
        {false, "", 1, unset},
        {true, "", 1, missing},
        {true, "/nonexistent/okv", 1, missing},
        {true, dir.path(), 0, ""},
        {true, dir / "file", 0, ""},  // any existing object passes
    };
    for (const Case &c : cases) {
        auto r = ts::run_in_child([&] {
            ts::EnvGuard env;
            if (c.set)
                env.set("OKVPATH", c.value);
            else
                env.unset("OKVPATH");
            std::printf("%s", installation_root());
            std::fflush(stdout);
            env.set("OKVPATH", "/nonexistent");  // cached: no effect
            std::printf("|%s", installation_root());
        });
        EXPECT_EQ(r.exit_code(), c.status) << c.value;
        EXPECT_EQ(r.out, c.status ? "" : c.value + "|" + c.value);
        EXPECT_EQ(r.err, c.err);
    }
}

TEST(Environment, HomeDirectory) {
    auto r = ts::run_in_child([] {
        ts::EnvGuard env;
        env.unset("HOME");
        std::printf("%d|", home_directory() == nullptr);
        env.set("HOME", "");
        std::printf("%s|", home_directory());
        env.set("HOME", "/h");  // an empty value is read again
        std::printf("%s|", home_directory());
        env.set("HOME", "/other");
        std::printf("%s", home_directory());
    });
    EXPECT_EQ(r.out, "1||/h|/h");
}

TEST(Environment, IntegerVariables) {
    const std::pair<const char *, int> cases[] = {
        {"12ab", 12}, {"x", 0}, {"", 0}, {" -3", -3}, {"+4", 4}, {"99999999999", INT_MAX},
        {"-99999999999", INT_MIN},
    };
    ts::EnvGuard env;
    for (auto [value, number] : cases) {
        env.set("LIBSTD_TEST_INT", value);
        EXPECT_EQ(getenv_int("LIBSTD_TEST_INT"), number) << value;
    }
    env.unset("LIBSTD_TEST_INT");
    EXPECT_EQ(getenv_int("LIBSTD_TEST_INT"), 0);
}

TEST(Environment, SetterKeepsOneEntryPerName) {
    auto r = ts::run_in_child([] {
        set_environment("LIBSTD_TEST_SET", "first");
        set_environment("LIBSTD_TEST_SET", "second value, longer than a short string");
        set_environment("LIBSTD_TEST_SET", "3");
        int entries = 0;
        for (char **e = environ; *e; ++e)
            if (std::strncmp(*e, "LIBSTD_TEST_SET=", 16) == 0) ++entries;
        std::printf("%d %s", entries, get_environment("LIBSTD_TEST_SET"));
    });
    EXPECT_EQ(r.out, "1 3");
}

// A value the environment gave stays readable after the variable is set
// again, also for CWD, which every change of directory sets. The values are
// longer than a short string holds, so that a freed text would be reused
// by the next one of its size.
TEST(Environment, EveryValueGivenStaysValid) {
    ts::TempDir a, b;
    const std::string tail(40, 'v');
    auto r = ts::run_in_child([&] {
        set_environment("K", "first " + tail);
        const char *kept = get_environment("K");
        set_environment("K", "second");
        set_environment("K", "third " + tail);
        std::printf("%s|%s\n", kept, get_environment("K"));
        change_directory(a.path());
        const char *cwd = get_environment("CWD");
        change_directory(b.path());
        change_directory(b.path());
        std::printf("%s|%s", cwd, get_environment("CWD"));
    });
    EXPECT_EQ(r.exit_code(), 0) << r.err;
    EXPECT_EQ(r.out, "first " + tail + "|third " + tail + "\n" + ts::real_path(a.path()) + "|" +
                         ts::real_path(b.path()));
}

// The bytes the allocator holds for the process now.
long heap_in_use() {
#if defined(__SANITIZE_ADDRESS__)
    return static_cast<long>(__sanitizer_get_current_allocated_bytes());
#else
    const struct mallinfo2 info = mallinfo2();
    return static_cast<long>(info.uordblks + info.hblkhd);
#endif
}

// Two values of a variable and two directories, each set again and again:
// the environment gets the text kept for the assignment when it was first
// made, and the heap does not grow with the calls.
TEST(Environment, AnAssignmentThatComesBackGetsItsKeptText) {
    ts::TempDir a, b;
    const std::string tail(40, 'v');
    auto r = ts::run_in_child([&] {
        const std::string values[] = {"one " + tail, "two " + tail};
        const std::string dirs[] = {a.path(), b.path()};
        const char *first_value = nullptr, *first_cwd = nullptr;
        for (int i = 0; i < 2; ++i) {
            set_environment("K", values[i]);
            change_directory(dirs[i]);
            if (i == 0) {
                first_value = get_environment("K");
                first_cwd = get_environment("CWD");
            }
        }
        const long before = heap_in_use();
        for (int i = 1; i <= 100000; ++i) {  // ends on the first of each
            set_environment("K", values[i % 2]);
            change_directory(dirs[i % 2]);
        }
        const long growth = heap_in_use() - before;
        std::printf("%d %d %d", get_environment("K") == first_value,
                    get_environment("CWD") == first_cwd, growth < (1L << 20));
        std::fprintf(stderr, "%ld", growth);
    });
    EXPECT_EQ(r.exit_code(), 0);
    EXPECT_EQ(r.out, "1 1 1") << "heap growth: " << r.err;
}

}  // namespace
