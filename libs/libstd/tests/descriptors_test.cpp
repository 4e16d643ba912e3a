// The standard descriptors: every closed one of 0, 1 and 2 is opened on
// /dev/null with the access its use needs, the open ones are left as they
// are, and no other descriptor is taken.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "libstd/descriptors.h"
#include "testbase.h"

namespace {

// True when fd is /dev/null opened with the access mode.
bool on_dev_null(int fd, int access) {
    struct stat null_st, st;
    const int flags = fcntl(fd, F_GETFL);
    return stat("/dev/null", &null_st) == 0 && fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) &&
           st.st_rdev == null_st.st_rdev && flags >= 0 && (flags & O_ACCMODE) == access &&
           (fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0;
}

TEST(StandardDescriptors, ClosedOnesAreOpenedOnDevNull) {
    // Every set of closed descriptors; the child tells by its status
    // whether it found what is expected (it may have no output left).
    for (unsigned closed = 0; closed < 8; ++closed) {
        SCOPED_TRACE(closed);
        const ts::ChildResult r = ts::run_in_child([closed] {
            // The lowest free descriptor above the three.
            const auto next_free = [] {
                const int fd = fcntl(0, F_DUPFD, 3);
                close(fd);
                return fd;
            };
            const int free_before = next_free();
            for (int fd = 0; fd <= 2; ++fd)
                if (closed & (1u << fd)) close(fd);
            const unsigned opened = libstd::ensure_standard_descriptors("test");
            bool ok = opened == closed;
            for (int fd = 0; fd <= 2; ++fd)
                if (closed & (1u << fd)) ok = ok && on_dev_null(fd, fd == 0 ? O_RDONLY : O_WRONLY);
            // The descriptors left open are still the runner's pipes.
            for (int fd = 0; fd <= 2; ++fd)
                if (!(closed & (1u << fd))) ok = ok && !on_dev_null(fd, fd == 0 ? O_RDONLY : O_WRONLY);
            // The descriptor 0 that is duplicated is always open by now.
            _exit(ok && next_free() == free_before ? 0 : 1);
        });
        EXPECT_EQ(r.exit_code(), 0);
        EXPECT_EQ(r.err, "");
    }
}

}  // namespace
