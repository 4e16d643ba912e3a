// Threads of the runtime library: STDThread wraps a POSIX thread; the
// calling thread of the library start-up becomes the main thread, every
// other one is started by start() and runs registration, start hooks, body
// and exit hooks. Stopping is cooperative: a stop request raises a count and
// wakes the thread's wakeables; long-running code calls check_thread_stop.
#ifndef LIBSTD_STDTHREAD_H
#define LIBSTD_STDTHREAD_H

#include <pthread.h>
#include <semaphore.h>

#include <set>

#include "libstd/STDException.h"
#include "libstd/STDObject.h"

namespace libstd {

class STDThreadWakeable;

class STDThread : public STDMTRefCountedObject {
public:
    STDThread();
    ~STDThread() override;

    // Starts the thread; returns once its start hooks have run. Throws
    // STDSystemException when the semaphore or the thread cannot be made.
    virtual void start();
    // Adds amount stop requests (a negative amount withdraws) and wakes
    // every wakeable of the thread.
    virtual void request_stop(int amount);
    // The work of a started thread; the default does nothing.
    virtual void body();

    bool stop_requested();
    bool is_running();

    // The calling thread's object; null in a thread the library did not
    // start, and before start-up.
    static STDThread *current();
    static bool is_main_thread();

private:
    friend class STDThreadWakeable;
    friend void init_threads();
    struct MainThread {};
    explicit STDThread(MainThread);
    static void *thread_function(void *self);
    void set_running(bool running);
    void end_run();
    void add_wakeable(STDThreadWakeable *w);
    void remove_wakeable(STDThreadWakeable *w);

    bool _is_running;
    int _stop_count = 0;
    pthread_t handle_{};
    STDRef<STDThread> self_;
    sem_t start_semaphore_;
    pthread_mutex_t mutex_;
    std::set<STDThreadWakeable *> wakeables_;
    // True from start until the run's ending (exit hooks, unregistration,
    // the release of self_) is done, under mutex_; ended_ is signalled when
    // it clears. _is_running clears when the body ends, before that ending:
    // a start that comes in between waits on ended_.
    bool run_in_progress_ = false;
    pthread_cond_t ended_;
};

// Something a stop request must interrupt (an event loop's wait): it
// registers with the thread that creates it and must be destroyed there.
class STDThreadWakeable {
public:
    STDThreadWakeable();
    virtual ~STDThreadWakeable();
    STDThreadWakeable(const STDThreadWakeable &) = delete;
    STDThreadWakeable &operator=(const STDThreadWakeable &) = delete;
    // Called from the requesting thread with the thread's mutex held.
    virtual void wake() = 0;

protected:
    // A wakeable whose wake uses its own members registers itself once it
    // is complete (register_wakeable at the end of its constructor) and
    // leaves first thing in its destructor (unregister_wakeable): a stop
    // request from another thread would otherwise reach wake on a half-built
    // or half-destroyed object.
    struct RegisterLater {};
    explicit STDThreadWakeable(RegisterLater) {}
    void register_wakeable();
    void unregister_wakeable();
};

// Throws STDThreadStopException when the calling thread has a stop request.
void check_thread_stop();

// Hooks, registered from the main thread before threads are started. A
// start hook runs at once for the main thread and in every new thread; an
// exit hook runs at the end of every started thread and, among the exit
// functions, for the main thread.
void add_thread_start_hook(void (*hook)(STDThread *));
void add_thread_exit_hook(void (*hook)(STDThread *));

// Asks every started thread to stop and waits until all have ended.
void stop_all_threads();

// Start-up step: makes the calling thread the main thread.
void init_threads();

}  // namespace libstd

#endif
