// Threads: the main thread made at start-up, the start sequence of other
// threads (registration, start hooks, body, exit hooks, self-deletion), stop
// requests with their wakeables, the hook lists and stop_all_threads.
#include "libstd/STDThread.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <list>
#include <vector>

#include "libstd/assertions.h"
#include "libstd/internal.h"
#include "libstd/threads.h"

namespace libstd {

namespace {

const char *const source = "libs/libstd/STDThread";

STDThread *main_thread = nullptr;
pthread_key_t current_thread_key;
bool current_thread_key_initialized = false;

// Started threads between registration and unregistration, and the number
// whose thread function has not finished; both under the registry mutex.
STDStaticMutex registry_mutex;
std::set<STDThread *> &thread_set() {
    static auto *threads = new std::set<STDThread *>;  // outlives detached threads
    return *threads;
}
int self_referencing_thread_count = 0;

// Called by a start that must wait for the previous run's ending; a seam
// for the tests, set before any thread is started.
void (*start_wait_point)(STDThread *) = nullptr;

using Hook = void (*)(STDThread *);
std::vector<Hook> &start_hooks() {
    static auto *hooks = new std::vector<Hook>;
    return *hooks;
}
std::vector<Hook> &exit_hooks() {
    static auto *hooks = new std::vector<Hook>;
    return *hooks;
}

// An exit hook of the main thread as an exit function: the record carries
// the hook and its thread to the untyped exit-function call.
struct ExitHookCall {
    Hook hook;
    STDThread *thread;
};
std::list<ExitHookCall> &exit_hook_calls() {
    static auto *calls = new std::list<ExitHookCall>;
    return *calls;
}
void run_exit_hook(void *record) {
    const auto *call = static_cast<ExitHookCall *>(record);
    call->hook(call->thread);
}

class MutexLock {
public:
    explicit MutexLock(pthread_mutex_t &m) : m_(m) { pthread_mutex_lock(&m_); }
    ~MutexLock() { pthread_mutex_unlock(&m_); }
    MutexLock(const MutexLock &) = delete;
    MutexLock &operator=(const MutexLock &) = delete;

private:
    pthread_mutex_t &m_;
};

void set_current(STDThread *thread) {
    pthread_setspecific(current_thread_key, thread);
    if (thread == main_thread) return;
    // Index by index: the list is only appended to, from the main thread.
    for (std::size_t i = 0; i < start_hooks().size(); ++i) start_hooks()[i](thread);
}

}  // namespace

STDThread::STDThread() : _is_running(false) {
    pthread_mutex_init(&mutex_, nullptr);
    pthread_cond_init(&ended_, nullptr);
}

STDThread::STDThread(MainThread) : _is_running(true) {
    pthread_mutex_init(&mutex_, nullptr);
    pthread_cond_init(&ended_, nullptr);
}

STDThread::~STDThread() {
    if (_is_running) assertion_failed(source, 63, "!_is_running");
    if (!wakeables_.empty()) assertion_failed(source, 64, "wakeables.size() == 0");
    pthread_cond_destroy(&ended_);
    pthread_mutex_destroy(&mutex_);
}

void STDThread::body() {}

void STDThread::set_running(bool running) {
    MutexLock lock(mutex_);
    _is_running = running;
}

// The run is over: not running, its ending done, and a start waiting for
// that ending may go on.
void STDThread::end_run() {
    MutexLock lock(mutex_);
    _is_running = false;
    run_in_progress_ = false;
    pthread_cond_broadcast(&ended_);
}

bool STDThread::is_running() {
    MutexLock lock(mutex_);
    return _is_running;
}

void STDThread::start() {
    // Marked running before the thread exists: a second start, however soon
    // it comes, fails the assertion instead of running the body again. A
    // start after the body has ended but before the run's ending is done
    // waits for that ending, which owns the thread's entry in the thread set
    // and self_: a new run begun beside it would lose both to it. The ending
    // run itself (an exit hook) cannot wait for its own end: it is refused
    // as a start of a running thread is.
    {
        MutexLock lock(mutex_);
        for (;;) {
            if (_is_running) assertion_failed(source, 70, "!_is_running");
            if (!run_in_progress_) break;
            if (current() == this) assertion_failed(source, 70, "!_is_running");
            if (start_wait_point) start_wait_point(this);
            pthread_cond_wait(&ended_, &mutex_);
        }
        _is_running = true;
        run_in_progress_ = true;
    }
    if (sem_init(&start_semaphore_, 0, 0) != 0) {
        const int error = errno;
        end_run();
        throw STDSystemException("While calling sem_init().", error);
    }
    const int error = pthread_create(&handle_, nullptr, thread_function, this);
    if (error != 0) {
        sem_destroy(&start_semaphore_);
        end_run();
        throw STDSystemException("While calling pthread_create().", error);
    }
    while (sem_wait(&start_semaphore_) != 0 && errno == EINTR) {
    }
    sem_destroy(&start_semaphore_);
    // Drops the reference the new thread took for this call; a thread that
    // has ended meanwhile and that no one else holds is deleted here.
    unref();
}

void *STDThread::thread_function(void *arg) {
    STDThread *thread = static_cast<STDThread *>(arg);
    thread->self_ = thread;
    thread->ref();  // held for start until it has destroyed the semaphore
    {
        MutexLock lock(thread->mutex_);
        thread->_stop_count = 0;
    }
    {
        STDStaticMutexLock guard(registry_mutex);
        ++self_referencing_thread_count;
    }
    pthread_detach(pthread_self());
    {
        STDStaticMutexLock guard(registry_mutex);
        thread_set().insert(thread);
    }
    set_current(thread);
    sem_post(&thread->start_semaphore_);

    // start marked the thread running.
    try {
        thread->body();
        thread->set_running(false);
    } catch (const STDThreadStopException &) {
        thread->set_running(false);
    } catch (const std::exception &e) {
        thread->set_running(false);
        std::cerr << "fatal: Uncaught exception: " << e.what() << std::endl;
        std::abort();
    } catch (...) {
        thread->set_running(false);
        throw;
    }

    for (std::size_t i = exit_hooks().size(); i-- > 0;) exit_hooks()[i](thread);
    {
        STDStaticMutexLock guard(registry_mutex);
        thread_set().erase(thread);
    }
    {
        // The run ends while last still holds the object: a start waiting
        // for it begins the next run, which takes self_ anew, and last is
        // this run's own reference to drop.
        STDRef<STDThread> last(thread);
        thread->self_.release();
        thread->end_run();
    }  // the thread object is gone here unless someone else holds it
    STDStaticMutexLock guard(registry_mutex);
    if (self_referencing_thread_count <= 0)
        assertion_failed(source, 208, "self_referencing_thread_count > 0");
    --self_referencing_thread_count;
    return nullptr;
}

void STDThread::request_stop(int amount) {
    MutexLock lock(mutex_);
    _stop_count += amount;
    if (_stop_count < 0) assertion_failed(source, 101, "_stop_count >= 0");
    for (STDThreadWakeable *w : wakeables_) w->wake();
}

bool STDThread::stop_requested() {
    MutexLock lock(mutex_);
    if (_stop_count < 0) assertion_failed(source, 118, "_stop_count >= 0");
    return _stop_count != 0;
}

void STDThread::add_wakeable(STDThreadWakeable *w) {
    MutexLock lock(mutex_);
    wakeables_.insert(w);
}

void STDThread::remove_wakeable(STDThreadWakeable *w) {
    MutexLock lock(mutex_);
    wakeables_.erase(w);
}

STDThread *STDThread::current() {
    if (!current_thread_key_initialized) return nullptr;
    return static_cast<STDThread *>(pthread_getspecific(current_thread_key));
}

bool STDThread::is_main_thread() {
    if (!main_thread) assertion_failed(source, 297, "main_thread != 0");
    return current() == main_thread;
}

STDThreadWakeable::STDThreadWakeable() { register_wakeable(); }

void STDThreadWakeable::register_wakeable() {
    if (STDThread *thread = STDThread::current()) thread->add_wakeable(this);
}

STDThreadWakeable::~STDThreadWakeable() { unregister_wakeable(); }

void STDThreadWakeable::unregister_wakeable() {
    if (STDThread *thread = STDThread::current()) thread->remove_wakeable(this);
}

void check_thread_stop() {
    STDThread *thread = STDThread::current();
    if (thread && thread->stop_requested()) throw STDThreadStopException();
}

void add_thread_start_hook(void (*hook)(STDThread *)) {
    if (!STDThread::is_main_thread()) assertion_failed(source, 304, "is_main_thread()");
    start_hooks().push_back(hook);
    hook(main_thread);
}

void add_thread_exit_hook(void (*hook)(STDThread *)) {
    if (!STDThread::is_main_thread()) assertion_failed(source, 317, "is_main_thread()");
    exit_hooks().push_back(hook);
    exit_hook_calls().push_back({hook, main_thread});
    add_exit_function(run_exit_hook, &exit_hook_calls().back());
}

void stop_all_threads() {
    {
        STDStaticMutexLock guard(registry_mutex);
        for (STDThread *thread : thread_set()) thread->request_stop(1000000);
    }
    unsigned delay_ms = 1;
    for (;;) {
        {
            STDStaticMutexLock guard(registry_mutex);
            if (self_referencing_thread_count == 0) return;
        }
        usleep(delay_ms * 1000);
        delay_ms = delay_ms * 2 > 500 ? 500 : delay_ms * 2;
    }
}

void set_start_wait_point(void (*point)(STDThread *)) { start_wait_point = point; }

void init_threads() {
    if (current_thread_key_initialized)
        assertion_failed(source, 256, "!current_thread_key_initialized");
    pthread_key_create(&current_thread_key, nullptr);
    current_thread_key_initialized = true;
    main_thread = new STDThread(STDThread::MainThread{});
    set_current(main_thread);
}

}  // namespace libstd
