// The string pool: a set of heap copies ordered by strcmp, made on first
// use, guarded by the runtime library's global lock, never freed.
#include "libval/VALStringPool.h"

#include <cstring>
#include <new>
#include <set>

#include "libstd/assertions.h"
#include "libstd/threads.h"

namespace libval {

namespace {

struct TextLess {
    bool operator()(const char *a, const char *b) const { return std::strcmp(a, b) < 0; }
};

std::set<const char *, TextLess> *pool = nullptr;

// Holds the global lock for a scope.
struct GlobalLock {
    GlobalLock() { libstd::lock_global(); }
    ~GlobalLock() { libstd::unlock_global(); }
    GlobalLock(const GlobalLock &) = delete;
    GlobalLock &operator=(const GlobalLock &) = delete;
};

// The empty text is interned while the program starts.
[[maybe_unused]] const char *const started_empty = VALStringPool::empty_string();

}  // namespace

const char *VALStringPool::intern(const char *text) {
    GlobalLock lock;
    try {
        if (!pool) pool = new std::set<const char *, TextLess>;
        auto found = pool->find(text);
        if (found != pool->end()) return *found;
        char *copy = strdup(text);
        if (!copy) throw std::bad_alloc();
        pool->insert(copy);
        return copy;
    } catch (const std::bad_alloc &) {
        libstd::out_of_memory("libval/VALStringPool", __LINE__);
    }
}

const char *VALStringPool::empty_string() {
    static const char *empty = intern("");
    return empty;
}

}  // namespace libval
