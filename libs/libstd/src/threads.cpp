// One-time start-up of the runtime support library, its exit-function list,
// the static mutexes with their master, the global lock and the string hash.
#include "libstd/threads.h"

#include <csignal>
#include <exception>
#include <cxxabi.h>
#include <vector>

#include "libstd/assertions.h"
#include "libstd/STDPath.h"
#include "libstd/STDThread.h"
#include "libstd/log.h"

namespace libstd {

namespace {

bool initialized = false;

struct ExitFunction {
    void (*function)(void *);
    void *argument;
};

// Entries are kept after a run; static destruction drops them uncalled.
std::vector<ExitFunction> &exit_functions() {
    static std::vector<ExitFunction> list;
    return list;
}

STDStaticRecursiveMutex global_lock;

}  // namespace

// The master that serialises the lazy creation of every static mutex.
pthread_mutex_t __std_static_mutex_master;
int __std_static_mutex_master_initialized = 0;

namespace {

// Steps shared by both kinds: create the mutex under the master if needed.
void create_static_mutex(STDStaticMutex &m, bool recursive) {
    // Unsynchronised on purpose: the first use of any static mutex happens
    // while only one thread runs.
    if (!__std_static_mutex_master_initialized) {
        pthread_mutex_init(&__std_static_mutex_master, nullptr);
        __std_static_mutex_master_initialized = 1;
    }
    pthread_mutex_lock(&__std_static_mutex_master);
    if (!m.initialized) {
        if (recursive) {
            pthread_mutexattr_t attr;
            pthread_mutexattr_init(&attr);
            pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
            pthread_mutex_init(&m.mutex, &attr);
            pthread_mutexattr_destroy(&attr);
        } else {
            pthread_mutex_init(&m.mutex, nullptr);
        }
        m.initialized = 1;
    }
    pthread_mutex_unlock(&__std_static_mutex_master);
}

}  // namespace

void lock(STDStaticMutex &m) {
    create_static_mutex(m, false);
    pthread_mutex_lock(&m.mutex);
}

void lock(STDStaticRecursiveMutex &m) {
    create_static_mutex(m, true);
    pthread_mutex_lock(&m.mutex);
}

void unlock(STDStaticMutex &m) { pthread_mutex_unlock(&m.mutex); }

void lock_global() { lock(global_lock); }
void unlock_global() { unlock(global_lock); }

bool static_mutexes_ok() {
    if (!__std_static_mutex_master_initialized)
        assertion_failed("libs/libstd/threads", 164, "__std_static_mutex_master_initialized");
    if (!global_lock.initialized) assertion_failed("libs/libstd/threads", 165, "initialized");
    return true;
}

void add_exit_function(void (*function)(void *), void *argument) {
    exit_functions().push_back({function, argument});
}

void run_exit_functions() {
    auto &list = exit_functions();
    // The count is read again before each call, and an entry appended by a
    // running exit function lies above i: it waits for the next run. The
    // unsigned index ends the loop after entry 0.
    for (std::size_t i = list.size() - 1; i < list.size(); --i) {
        ExitFunction entry = list[i];
        entry.function(entry.argument);
    }
    report_dynamic_assertions();
}

std::int32_t string_hash(const char *text) {
    std::uint32_t h = 0;
    for (const signed char *p = reinterpret_cast<const signed char *>(text); *p; ++p)
        h = 5 * h + static_cast<std::uint32_t>(static_cast<std::int32_t>(*p));
    return static_cast<std::int32_t>(h);
}

void libstd_initialize() {
    if (initialized) return;
    std::set_terminate(__gnu_cxx::__verbose_terminate_handler);
    init_threads();
    init_log();
    register_temporary_directory_cleanup();
    struct sigaction ignore = {}, previous = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ignore.sa_flags = 0;
    sigaction(SIGPIPE, &ignore, &previous);
    initialized = true;
}

}  // namespace libstd
