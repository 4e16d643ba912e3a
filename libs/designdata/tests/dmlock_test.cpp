// Directory locks and appended lines: a lock another holder has is busy or
// waited for, a directory this process holds already is taken at once, the
// lock ends with its object, and a line is appended in one write or not at
// all.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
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

// A line the file-size limit cuts is left as the one write made it, with
// the limit's error; the rest is never written.
TEST(AppendLine, OneWriteOrAFailure) {
    ts::TempDir dir;
    const std::string path = dir / "list";
    ts::write_file(path, "abcd\n");
    const ts::ChildResult r = ts::run_in_child([&] {
        _DmDescriptor fd(_dmOpenRegular(path.c_str(), "ae"));
        if (!_dmAppendLine(fd.get(), "ef\n")) std::_Exit(3);
        struct rlimit limit = {10, 10};
        setrlimit(RLIMIT_FSIZE, &limit);
        signal(SIGXFSZ, SIG_IGN);
        errno = 0;
        if (_dmAppendLine(fd.get(), "ghij\n") || errno != EFBIG) std::_Exit(4);
    });
    EXPECT_EQ(r.exit_code(), 0);
    EXPECT_EQ(ts::read_file(path), "abcd\nef\ngh");
}

}  // namespace
