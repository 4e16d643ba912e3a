// Advisory locks on directories: a run that reads, checks and writes files
// of a directory holds the directory's flock, so that two runs meeting on a
// project take their turns (or one refuses) instead of mixing their writes.
// A lock this process holds already is counted; a lock another run holds is
// waited for by trying it again and again, so that a signal can end the wait.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

#include "dmint.h"

// One directory this process holds locked: the descriptor whose flock is
// the lock, and the number of _DmDirLock objects that hold it.
struct _DmDirLock::Held {
    dev_t dev = 0;
    ino_t ino = 0;
    _DmDescriptor fd;
    int holders = 0;
    Held *next = nullptr;
};

namespace {

// The directories this process holds, newest first: locking one a second
// time through another descriptor would wait for itself. A plain pointer,
// with nothing to destroy at exit: locks of static objects may be released
// after every other static of the library has gone.
_DmDirLock::Held *held_dirs = nullptr;

// The directories whose wait this process has announced: a run says once
// that it waits for a directory, however often it comes to wait for it.
struct Announced {
    dev_t dev;
    ino_t ino;
};
std::vector<Announced> announced;

_DmWaitHandler wait_handler = nullptr;

// The termination signals that end a wait.
constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGQUIT, SIGHUP};

void announce_wait(const struct stat &st, const char *path) {
    for (const Announced &a : announced)
        if (a.dev == st.st_dev && a.ino == st.st_ino) return;
    announced.push_back({st.st_dev, st.st_ino});
    std::fprintf(stderr, "%s: waiting for another run on '%s'\n", _dmToolName ? _dmToolName : "unknown",
                 path);
}

// What becomes of a termination signal that came while waiting, without a
// handler of the caller's: what its disposition says. Ignored, it is gone
// and the wait goes on (true); caught, its handler runs and the wait ends;
// by default it ends the process.
bool signal_lets_wait_go_on(int sig) {
    struct sigaction sa;
    if (sigaction(sig, nullptr, &sa) == 0 && sa.sa_handler == SIG_IGN) return true;
    raise(sig);
    return false;
}

// Waits for the flock on fd that another run holds: tries it without
// blocking, and between tries waits a little for a termination signal,
// blocked meanwhile so that one comes even when it is ignored (Linux keeps
// a blocked signal pending whatever its disposition). A blocking flock
// would not do: a handler installed with SA_RESTART resumes it, and an
// ignored signal never reaches it. True once the lock is held; false with
// errno when flock fails or a signal ends the wait (EINTR).
bool wait_for_lock(int fd, const struct stat &st, const char *path) {
    sigset_t stops, before;
    sigemptyset(&stops);
    for (int sig : stop_signals) sigaddset(&stops, sig);
    sigprocmask(SIG_BLOCK, &stops, &before);
    // A signal the caller blocked itself stays its own.
    for (int sig : stop_signals)
        if (sigismember(&before, sig)) sigdelset(&stops, sig);
    // Blocked before the message, so a signal sent once it is out is kept.
    announce_wait(st, path);
    long delay_ms = 1;
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) break;
        if (errno != EWOULDBLOCK && errno != EINTR) {
            const int saved = errno;
            sigprocmask(SIG_SETMASK, &before, nullptr);
            errno = saved;
            return false;
        }
        const struct timespec step = {0, delay_ms * 1000000L};
        const int sig = sigtimedwait(&stops, nullptr, &step);
        if (delay_ms < 32) delay_ms *= 2;
        if (sig <= 0) continue;  // time to try again, or another signal handled
        sigprocmask(SIG_SETMASK, &before, nullptr);
        if (wait_handler)
            wait_handler(sig);  // ends the run, as a rule
        else if (signal_lets_wait_go_on(sig)) {
            sigprocmask(SIG_BLOCK, &stops, nullptr);
            continue;
        }
        errno = EINTR;
        return false;
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
    return true;
}

}  // namespace

void _dmSetWaitHandler(_DmWaitHandler handler) { wait_handler = handler; }

_DmDirLock::Result _DmDirLock::take(const char *path, bool wait) {
    release();
    auto held = std::make_unique<Held>();
    // The descriptor goes with held; errno stays that of the failure.
    const auto failure = [&held](Result result) {
        const int saved = errno;
        held.reset();
        errno = saved;
        return result;
    };
    held->fd.reset(open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (held->fd.get() < 0) return errno == EACCES ? unreadable : failed;
    struct stat st {};
    if (fstat(held->fd.get(), &st) != 0) return failure(failed);
    for (Held *other = held_dirs; other; other = other->next)
        if (other->dev == st.st_dev && other->ino == st.st_ino) {
            ++other->holders;
            dir_ = other;
            return taken;
        }
    while (flock(held->fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return failure(failed);
        if (!wait) return failure(busy);
        if (!wait_for_lock(held->fd.get(), st, path)) return failure(failed);
        break;
    }
    held->dev = st.st_dev;
    held->ino = st.st_ino;
    held->holders = 1;
    held->next = held_dirs;
    dir_ = held_dirs = held.release();
    return taken;
}

void _DmDirLock::release() {
    if (!dir_) return;
    if (--dir_->holders == 0) {
        for (Held **link = &held_dirs; *link; link = &(*link)->next)
            if (*link == dir_) {
                *link = dir_->next;
                break;
            }
        delete dir_;  // closing the locking descriptor ends the lock
    }
    dir_ = nullptr;
}
