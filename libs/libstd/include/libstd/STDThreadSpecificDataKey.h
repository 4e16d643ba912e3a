// One value per thread behind a static key: made value-initialised on the
// first get in each thread, deleted when the thread ends.
#ifndef LIBSTD_STDTHREADSPECIFICDATAKEY_H
#define LIBSTD_STDTHREADSPECIFICDATAKEY_H

#include <pthread.h>

#include "libstd/STDException.h"
#include "libstd/STDThread.h"
#include "libstd/assertions.h"

namespace libstd {

template <class T>
class STDThreadSpecificDataKey {
public:
    // Static objects only: nothing is made before create.
    constexpr STDThreadSpecificDataKey() = default;
    STDThreadSpecificDataKey(const STDThreadSpecificDataKey &) = delete;
    STDThreadSpecificDataKey &operator=(const STDThreadSpecificDataKey &) = delete;

    void create() {
        if (initialized != 0)
            assertion_failed("libs/libstd/STDThreadSpecificDataKey", 50, "initialized == 0");
        if (pthread_key_create(&key, destroy_value) != 0)
            throw STDException("Out of thread-specific keys.", severity_error);
        initialized = 1;
    }

    T *get() {
        if (initialized != 1)
            assertion_failed("libs/libstd/STDThreadSpecificDataKey", 37, "initialized == 1");
        void *p = pthread_getspecific(key);
        if (!p) {
            p = new T();
            pthread_setspecific(key, p);
        }
        return static_cast<T *>(p);
    }

    // Deletes the main thread's value; the key is not used afterwards.
    void destroy() {
        if (initialized != 1)
            assertion_failed("libs/libstd/STDThreadSpecificDataKey", 60, "initialized == 1");
        if (!STDThread::is_main_thread())
            assertion_failed("libs/libstd/STDThreadSpecificDataKey", 61,
                             "STDThread::is_main_thread()");
        if (void *p = pthread_getspecific(key)) {
            pthread_setspecific(key, nullptr);
            delete static_cast<T *>(p);
        }
        initialized = -1;
    }

    int state() const { return initialized; }

private:
    static void destroy_value(void *p) {
        if (!p) assertion_failed("libs/libstd/STDThreadSpecificDataKey", 75, "p != 0");
        delete static_cast<T *>(p);
    }

    pthread_key_t key{};
    int initialized = 0;  // 0 not created, 1 created, -1 destroyed
};

}  // namespace libstd

#endif
