// Advisory locks on directories: a run that reads, checks and writes files
// of a directory holds the directory's flock, so that two runs meeting on a
// project take their turns (or one refuses) instead of mixing their writes.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "dmint.h"

namespace {

// The locks this process holds, newest first: a directory locked twice
// through two descriptors would wait for itself.
_DmDirLock *held_locks = nullptr;

}  // namespace

_DmDirLock::Result _DmDirLock::take(const char *path, bool wait) {
    release();
    fd_.reset(open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    Result result = fd_.get() >= 0 && fstat(fd_.get(), &st) == 0 ? taken : failed;
    bool nested = false;
    for (const _DmDirLock *lock = held_locks; lock && !nested && result == taken; lock = lock->next_)
        nested = lock->dev_ == st.st_dev && lock->ino_ == st.st_ino;
    while (result == taken && !nested && flock(fd_.get(), LOCK_EX | (wait ? 0 : LOCK_NB)) != 0)
        if (errno != EINTR) result = errno == EWOULDBLOCK ? busy : failed;
    if (result != taken) {
        const int saved = errno;
        fd_.reset(-1);
        errno = saved;
        return result;
    }
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    next_ = held_locks;
    held_locks = this;
    return taken;
}

void _DmDirLock::release() {
    if (!held()) return;
    for (_DmDirLock **link = &held_locks; *link; link = &(*link)->next_)
        if (*link == this) {
            *link = next_;
            break;
        }
    next_ = nullptr;
    fd_.reset(-1);  // closing the locking descriptor ends the lock
}
