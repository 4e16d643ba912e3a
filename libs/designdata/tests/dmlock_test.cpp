// Directory locks and appended lines: a lock another holder has is busy or
// waited for, a directory this process holds already is counted and stays
// locked until its last holder goes, the lock ends with its objects, and a
// line is appended whole or not at all, with or without the lock.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "dmint.h"
#include "testdm.h"

namespace {

// True when a new descriptor of the directory can take its lock now.
bool lock_is_free(const std::string &dir) {
    _DmDescriptor fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd.get() >= 0 && flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
}

TEST(DirLock, BusyWhileAnotherHoldsItTakenOnceFreeAndOnceMoreWithinTheProcess) {
    ts::TempDir dir;
    _DmDescriptor other(open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_EQ(flock(other.get(), LOCK_EX), 0);
    _DmDirLock lock;
    EXPECT_EQ(lock.take(dir.path().c_str(), false), _DmDirLock::busy);
    EXPECT_FALSE(lock.held());
    other.reset(-1);

    EXPECT_EQ(lock.take(dir.path().c_str(), false), _DmDirLock::taken);
    EXPECT_FALSE(lock_is_free(dir.path()));
    {
        // Through another lock of this process, even one that would wait:
        // the directory stays locked until the first lock ends.
        _DmDirLock again;
        EXPECT_EQ(again.take((dir.path() + "/.").c_str(), true), _DmDirLock::taken);
    }
    EXPECT_FALSE(lock_is_free(dir.path()));
    lock.release();
    EXPECT_TRUE(lock_is_free(dir.path()));
    {
        _DmDirLock scoped;
        ASSERT_EQ(scoped.take(dir.path().c_str(), true), _DmDirLock::taken);
    }
    EXPECT_TRUE(lock_is_free(dir.path()));
}

// A lock taken within the process on a directory it holds is counted: the
// directory stays locked whichever holder goes first, until the last one.
TEST(DirLock, NestedLockHoldsTheDirectoryUntilTheLastHolderReleasesIt) {
    ts::TempDir dir;
    _DmDirLock outer, inner;
    ASSERT_EQ(outer.take(dir.path().c_str(), false), _DmDirLock::taken);
    ASSERT_EQ(inner.take((dir.path() + "/.").c_str(), false), _DmDirLock::taken);
    outer.release();
    EXPECT_FALSE(outer.held());
    EXPECT_TRUE(inner.held());
    EXPECT_FALSE(lock_is_free(dir.path()));
    // Taken again, it joins the holder that stayed.
    ASSERT_EQ(outer.take(dir.path().c_str(), false), _DmDirLock::taken);
    inner.release();
    EXPECT_TRUE(outer.held());
    EXPECT_FALSE(lock_is_free(dir.path()));
    outer.release();
    EXPECT_FALSE(outer.held());
    EXPECT_TRUE(lock_is_free(dir.path()));
}

TEST(DirLock, WhatIsNoDirectoryFailsWithItsError) {
    ts::TempDir dir;
    ts::write_file(dir / "file", "");
    const struct {
        std::string path;
        int error;
    } cases[] = {{dir / "missing", ENOENT}, {dir / "file", ENOTDIR}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        _DmDirLock lock;
        errno = 0;
        EXPECT_EQ(lock.take(c.path.c_str(), true), _DmDirLock::failed);
        EXPECT_EQ(errno, c.error);
        EXPECT_FALSE(lock.held());
    }
}

// An append of a line to a list: the list before, the line, the file-size
// limit (0: none), whether the append succeeds (else with EFBIG) and the
// list after.
struct AppendCase {
    const char *what;
    std::string before, line;
    rlim_t limit;
    bool appended;
    std::string after;
};

// Runs the append of c in a child, as user when user >= 0, with the list's
// directory in dir_mode for the run when that is not 0.
void expect_append(const AppendCase &c, int user = -1, mode_t dir_mode = 0) {
    SCOPED_TRACE(c.what);
    ts::TempDir dir;
    const std::string path = dir / "list";
    ts::write_file(path, c.before);
    if (user >= 0) ts::give_tree(dir.path(), user);
    if (dir_mode) {
        ASSERT_EQ(chmod(dir.path().c_str(), dir_mode), 0);
    }
    const ts::ChildResult r = ts::run_in_child([&] {
        if (user >= 0 && (setgroups(0, nullptr) != 0 || setgid(user) != 0 || setuid(user) != 0)) std::_Exit(4);
        if (c.limit) {
            struct rlimit limit = {c.limit, c.limit};
            setrlimit(RLIMIT_FSIZE, &limit);
            signal(SIGXFSZ, SIG_IGN);
        }
        errno = 0;
        const bool appended = _dmAppendLine(path.c_str(), c.line);
        if (appended != c.appended || (!appended && errno != EFBIG)) std::_Exit(3);
    });
    if (dir_mode) chmod(dir.path().c_str(), 0755);
    EXPECT_EQ(r.exit_code(), 0);
    EXPECT_EQ(ts::read_file(path), c.after);
    EXPECT_TRUE(lock_is_free(dir.path()));
}

// The one append of a line to a list: whole or not at all. A line the
// file-size limit cuts is taken back, with the limit's error, and a list
// left ending in a piece of a line is cut back to its last line end first.
TEST(AppendLine, WholeLinesOnlyAfterAnyPieceIsCutBack) {
    const AppendCase cases[] = {
        {"a line", "abcd\n", "ef\n", 0, true, "abcd\nef\n"},
        {"into an empty list", "", "ef\n", 0, true, "ef\n"},
        {"after a piece", "abcd\nef\ngh", "ij\n", 0, true, "abcd\nef\nij\n"},
        {"after a piece alone", "gh", "ij\n", 0, true, "ij\n"},
        {"a piece longer than a block", "a\n" + std::string(9000, 'p'), "b\n", 0, true, "a\nb\n"},
        {"cut by the limit", "abcd\nef\n", "ghij\n", 10, false, "abcd\nef\n"},
        {"no byte below the limit", "abcd\nef\n", "ghij\n", 8, false, "abcd\nef\n"},
        {"a piece, then cut", "abcd\nef", "ghijkl\n", 10, false, "abcd\n"},
    };
    for (const AppendCase &c : cases) expect_append(c);
}

// A list whose directory the user may write but not list is appended to
// without the lock: a piece of a line at its end may be another run's to
// cut, so it is ended with a line end instead, and a line the file-size
// limit cuts is still taken back. Run as a user other than root, whom the
// permissions bind.
TEST(AppendLine, UnlistableDirectoryEndsAPieceInsteadOfCuttingIt) {
    const int user = ts::other_user();
    if (user < 0) GTEST_SKIP() << "no user other than root to run as here";
    const AppendCase cases[] = {
        {"after a piece", "abcd\nef", "gh\n", 0, true, "abcd\nef\ngh\n"},
        {"cut by the limit", "abcd\nef\n", "ghij\n", 10, false, "abcd\nef\n"},
    };
    for (const AppendCase &c : cases) expect_append(c, user, 0311);
}

}  // namespace
