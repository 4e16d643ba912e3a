// Temporary directories, each case in a child of its own (the counter and
// the record are per process) on a fresh base directory: the choice of the
// base, counter values with planted entries skipped, mode and marker, the
// clean-up with its messages, ZEMB_KEEP_TMP, a removal that fails, and the
// removal of a tree whose name begins with '-'.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "helpers.h"
#include "libstd/STDPath.h"
#include "libstd/log.h"

namespace {

using libstd::make_temporary_directory;

// The name of the directory with the counter value n in this process.
std::string name_of(int n) {
    // With pid 4242 and n 1 this gives "zembtmp-4242-1".
    return "zembtmp-" + std::to_string(getpid()) + "-" + std::to_string(n);
}

// One row of the base-choice table: the keyword for each variable's value and the base expected to
// be used.
struct Base {
    const char *okv_tmpdir, *tmp;  // "fresh", "other", "missing", "" (empty) or null (unset)
    const char *chosen;            // "fresh", "other" or "/tmp"
};

// The rows show that an empty value counts as unset and that a variable naming a path that does
// not exist is passed over for the next choice.
TEST(TemporaryDirectories, BaseIsOkvTmpdirElseTmpElseSlashTmp) {
    const Base cases[] = {
        {"fresh", "other", "fresh"},     {nullptr, "other", "other"},
        {"", "other", "other"},          {"missing", "other", "other"},
        {nullptr, "missing", "/tmp"},    {"", "", "/tmp"},
        {nullptr, nullptr, "/tmp"},
    };
    for (const Base &c : cases) {
        ts::TempDir fresh, other;
        // Maps a keyword to a path; any other word, such as the empty string, is returned
        // unchanged, so "" sets the variable to an empty value.
        auto value = [&](const char *which) -> std::string {
            const std::string w = which;
            return w == "fresh" ? fresh.path() : w == "other" ? other.path()
                   : w == "missing" ? fresh / "missing" : w;
        };
        auto r = started::run([&] {
            for (auto [name, which] : {std::pair{"OKV_TMPDIR", c.okv_tmpdir}, {"TMP", c.tmp}}) {
                if (which)
                    setenv(name, value(which).c_str(), 1);
                else
                    unsetenv(name);
            }
            const std::string dir = make_temporary_directory();
            std::printf("%s", dir.c_str());
            // Removal happens inside the child, so the parent can check that the directory it
            // printed is gone.
            libstd::remove_temporary_directories();
        });
        const std::string chosen = std::string(c.chosen) == "/tmp" ? "/tmp" : value(c.chosen);
        // The printed path without its last component must be the chosen base; the case's values
        // are streamed to identify a failing row.
        EXPECT_EQ(r.out.substr(0, r.out.rfind('/')), chosen) << c.okv_tmpdir << " " << c.tmp;
        EXPECT_EQ(r.out.substr(r.out.rfind('/') + 1).rfind("zembtmp-", 0), 0u) << r.out;
        EXPECT_FALSE(ts::exists(r.out));
        EXPECT_EQ(r.err, "");
    }
}

// Each row plants one kind of entry under the counter-1 name and gives the counter suffixes that
// two calls should print; any planted entry pushes the first call to 2.
TEST(TemporaryDirectories, CounterSkipsEveryEntryAlreadyThere) {
    // What is planted under the name with counter value 1.
    const std::pair<const char *, const char *> cases[] = {
        {"nothing", "1 2"},       {"directory", "2 3"}, {"file", "2 3"},
        {"dangling link", "2 3"}, {"link to a directory", "2 3"},
    };
    for (auto [planted, counters] : cases) {
        ts::TempDir base;
        auto r = started::run([&] {
            setenv("OKV_TMPDIR", base.path().c_str(), 1);
            const std::string first = base / name_of(1), elsewhere = base / "elsewhere";
            const std::string what = planted;
            if (what == "directory") ::mkdir(first.c_str(), 0755);
            if (what == "file") ts::write_file(first, "");
            if (what == "dangling link") ::symlink((base / "none").c_str(), first.c_str());
            if (what == "link to a directory") {
                ::mkdir(elsewhere.c_str(), 0755);
                ::symlink(elsewhere.c_str(), first.c_str());
            }
            for (int i = 0; i < 2; ++i) {
                const std::string dir = make_temporary_directory();
                // Prints only the counter, the text after the last '-' of the name.
                std::printf("%s%s", i ? " " : "", dir.substr(dir.rfind('-') + 1).c_str());
            }
            // Nothing was made through the planted link.
            if (what == "link to a directory")
                std::printf(" %d", ts::exists(elsewhere + "/.tmp_pid"));
        });
        // Only the link-to-a-directory row adds " 0": no marker may appear in the directory the
        // link points to.
        const std::string link = std::string(planted) == "link to a directory" ? " 0" : "";
        EXPECT_EQ(r.out, counters + link) << planted;
    }
}

// Expected: the first name for this process, the directory with mode 700 and its .tmp_pid marker
// with mode 600, holding the process id.
TEST(TemporaryDirectories, PrivateDirectoryWithItsMarker) {
    ts::TempDir base;
    auto r = started::run([&] {
        setenv("OKV_TMPDIR", base.path().c_str(), 1);
        const std::string dir = make_temporary_directory();
        struct stat d, m;
        ::stat(dir.c_str(), &d);
        ::lstat((dir + "/.tmp_pid").c_str(), &m);
        std::printf("%s|%o %o|%s", dir == base / name_of(1) ? "named" : dir.c_str(),
                    unsigned(d.st_mode & 07777), unsigned(m.st_mode & 07777),
                    ts::read_file(dir + "/.tmp_pid") == std::to_string(getpid()) ? "pid" : "?");
    });
    EXPECT_EQ(r.out, "named|700 600|pid");
}

TEST(TemporaryDirectories, CleanUpRemovesMarkedDirectoriesAndSaysSoWhenVerbose) {
    ts::TempDir base;
    auto r = started::run([&] {
        setenv("OKV_TMPDIR", base.path().c_str(), 1);
        // Verbosity 1 turns on the "verbose:" lines on stderr that are checked below.
        libstd::increase_verbosity(1);
        const std::string a = make_temporary_directory(), b = make_temporary_directory();
        ts::write_file(a + "/inside", "x");
        ::mkdir((a + "/sub").c_str(), 0755);
        ::unlink((b + "/.tmp_pid").c_str());  // no longer ours: left alone, silently
        libstd::run_exit_functions();          // the clean-up registered at start-up
        std::printf("%d %d|", ts::exists(a), ts::exists(b));
        libstd::remove_temporary_directories();  // the record was emptied
        std::printf("%d", ts::exists(b));
    });
    // a is removed, b (without its marker) stays, and the later removal finds an empty record, so
    // b still stays.
    EXPECT_EQ(r.out, "0 1|1");
    const auto lines = ts::split_lines(r.err);
    // Two creation lines and one removal line; b's removal is silent.
    ASSERT_EQ(lines.size(), 3u) << r.err;
    EXPECT_EQ(lines[0].rfind("verbose: Creating temporary directory `" + base.path() + "/zembtmp-", 0), 0u);
    EXPECT_EQ(lines[1].rfind("verbose: Creating temporary directory `", 0), 0u);
    // The removal line must repeat a's path exactly as its creation line ended.
    EXPECT_EQ(lines[2], "verbose: Removing temporary directory `" +
                            lines[0].substr(std::string("verbose: Creating temporary directory `").size()));
}

// The rows show that values starting with a nonzero number keep, while "0", words and an unset
// variable do not.
TEST(TemporaryDirectories, KeepVariableKeepsDirectoriesAndTheirRecord) {
    // The value of ZEMB_KEEP_TMP (null: unset) and whether it keeps.
    const std::pair<const char *, bool> cases[] = {
        {"1", true}, {"12x", true}, {"0", false}, {"yes", false}, {nullptr, false},
    };
    for (auto [keep, kept] : cases) {
        ts::TempDir base;
        auto r = started::run([&] {
            setenv("OKV_TMPDIR", base.path().c_str(), 1);
            const std::string dir = make_temporary_directory();
            if (keep)
                setenv("ZEMB_KEEP_TMP", keep, 1);
            else
                unsetenv("ZEMB_KEEP_TMP");
            libstd::remove_temporary_directories();
            std::printf("%d ", ts::exists(dir));
            unsetenv("ZEMB_KEEP_TMP");
            // With ZEMB_KEEP_TMP unset, this call removes a directory that the first call kept,
            // because its record survived.
            libstd::remove_temporary_directories();  // a kept record is still there
            ::rmdir(dir.c_str());
            // If no removal had happened, rmdir would fail on the non-empty directory and the
            // marker would still exist, printing 1.
            std::printf("%d", ts::exists(dir + "/.tmp_pid"));
        });
        EXPECT_EQ(r.out, kept ? "1 0" : "0 0") << (keep ? keep : "unset");
    }
    ts::TempDir base;
    auto r = started::run([&] {
        setenv("OKV_TMPDIR", base.path().c_str(), 1);
        unsetenv("ZEMB_KEEP_TMP");
        const std::string dir = make_temporary_directory();
        // Expected to set ZEMB_KEEP_TMP to "1", which the next removal honours.
        libstd::keep_temporary_directories();
        libstd::remove_temporary_directories();
        std::printf("%s %d", std::getenv("ZEMB_KEEP_TMP"), ts::exists(dir));
    });
    EXPECT_EQ(r.out, "1 1");
}

TEST(TemporaryDirectories, FailedRemovalIsReportedAndTheOthersStillGo) {
    ts::TempDir base, bin;
    // An "rm" that refuses the first directory and removes the others.
    ts::write_file(bin / "rm", "#!/bin/sh\ncase \"$3\" in *-1) echo \"rm: refused\" >&2; exit 1;; "
                               "esac\nexec /bin/rm \"$@\"\n");
    ::chmod((bin / "rm").c_str(), 0755);
    auto r = started::run([&] {
        setenv("OKV_TMPDIR", base.path().c_str(), 1);
        const std::string a = make_temporary_directory(), b = make_temporary_directory(),
                          c = make_temporary_directory();
        // PATH is changed only after creation, so the fake rm is found first when the removal runs
        // the rm command.
        setenv("PATH", (bin.path() + ":/bin:/usr/bin").c_str(), 1);
        libstd::remove_temporary_directories();
        std::printf("%d %d %d", ts::exists(a), ts::exists(b), ts::exists(c));
        ::setenv("PATH", "/bin:/usr/bin", 1);
        libstd::remove_temporary_directories();  // emptied: the refused one stays
        std::printf(" %d", ts::exists(a));
    });
    // a stays and b and c go; the second removal finds an empty record, so a still stays.
    EXPECT_EQ(r.out, "1 0 0 1");
    // rm's own message comes first, then the library's report of the exit status.
    EXPECT_EQ(r.err, "rm: refused\nerror: Command exited with status `1'.\n");
}

TEST(TemporaryDirectories, CreationFailureAndTreeRemoval) {
    ts::TempDir base;
    ts::write_file(base / "file", "");
    auto r = started::run([&] {
        // Creation fails because the base is a regular file; the message names the full path that
        // was tried.
        setenv("OKV_TMPDIR", (base / "file").c_str(), 1);  // exists, but is no directory
        std::string failure = started::thrown([] { make_temporary_directory(); });
        const std::string pid = std::to_string(getpid());
        // The process id is replaced with "PID" so the expected text can be fixed in the parent.
        failure.replace(failure.find(pid), pid.size(), "PID");
        std::printf("%s|", failure.c_str());
        // A name that rm would read as options without "--".
        if (::chdir(base.path().c_str()) != 0) std::perror("chdir");
        ::mkdir("-x", 0755);
        ts::write_file("-x/f", "");
        // The tree "-x" and the file inside it must be gone afterwards, so rm must not take the
        // name as options.
        libstd::remove_tree("-x");
        std::printf("%d|", ts::exists("-x"));
        // With no rm on PATH, remove_tree throws instead of running a command.
        setenv("PATH", "/nonexistent", 1);
        std::printf("%s", started::thrown([] { libstd::remove_tree("y"); }).c_str());
    });
    EXPECT_EQ(r.out, "Unable to create temporary directory `" + base.path() + "/file/zembtmp-" +
                         "PID-1'.|0|Unable to find executable `rm'.");
}

}  // namespace
