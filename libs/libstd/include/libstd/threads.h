// Process-wide foundations of the runtime support library: the one-time
// start-up, the exit-function list, the global lock, static mutexes usable
// before static initialisation, and the string hash.
#ifndef LIBSTD_THREADS_H
#define LIBSTD_THREADS_H

#include <pthread.h>

#include <cstdint>

namespace libstd {

// One-time start-up of the library; later calls do nothing.
void libstd_initialize();

// Exit functions run in reverse registration order by run_exit_functions.
void add_exit_function(void (*function)(void *), void *argument);
void run_exit_functions();

// The library-wide recursive lock.
void lock_global();
void unlock_global();

// A mutex that needs no constructor: all zero bytes at load, created on its
// first lock under one master mutex.
struct STDStaticMutex {
    pthread_mutex_t mutex;
    int initialized;
};

// The recursive kind; every other static mutex of the library is plain.
struct STDStaticRecursiveMutex : STDStaticMutex {};

void lock(STDStaticMutex &m);
void lock(STDStaticRecursiveMutex &m);
void unlock(STDStaticMutex &m);

// Scope guard for one static mutex.
class STDStaticMutexLock {
public:
    explicit STDStaticMutexLock(STDStaticMutex &m) : m_(&m) { lock(*m_); }
    explicit STDStaticMutexLock(STDStaticRecursiveMutex &m) : m_(&m) { lock(m); }
    ~STDStaticMutexLock() { unlock(*m_); }
    STDStaticMutexLock(const STDStaticMutexLock &) = delete;
    STDStaticMutexLock &operator=(const STDStaticMutexLock &) = delete;

private:
    STDStaticMutex *m_;
};

// Internal consistency check of the static mutexes; true or an assertion.
bool static_mutexes_ok();

// h = 5*h + byte over the bytes taken as signed 8-bit values, wrapping.
std::int32_t string_hash(const char *text);

}  // namespace libstd

#endif
