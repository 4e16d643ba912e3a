// The object registry (id to object, under its own static mutex) and the
// reference count shared by all counted objects under one mutex.
#include "libstd/STDObject.h"

#include <cstdint>
#include <limits>
#include <map>

#include "libstd/internal.h"
#include "libstd/threads.h"

namespace libstd {

namespace {

STDStaticMutex registry_mutex;
std::map<int, STDObject *> *registry = nullptr;  // made by the first object, never freed
// The id the next object gets; once the largest int is given, none is left,
// so that no id is ever given twice or wraps to 0 or below.
std::int64_t next_id = 1;

STDStaticMutex count_mutex;

}  // namespace

STDObject::STDObject() {
    STDStaticMutexLock guard(registry_mutex);
    if (next_id > std::numeric_limits<int>::max())
        internal_report("libs/libstd/STDObject", __LINE__, "Object registry out of ids");
    id_ = static_cast<int>(next_id++);
    if (!registry) registry = new std::map<int, STDObject *>;
    registry->emplace(id_, this);
}

STDObject::~STDObject() {
    STDStaticMutexLock guard(registry_mutex);
    registry->erase(id_);
}

void set_next_object_id(int id) {
    STDStaticMutexLock guard(registry_mutex);
    next_id = id;
}

STDObject *STDObject::lookup(int id) {
    STDStaticMutexLock guard(registry_mutex);
    if (!registry) return nullptr;
    auto it = registry->find(id);
    return it == registry->end() ? nullptr : it->second;
}

STDMTRefCountedObject::~STDMTRefCountedObject() = default;

void STDMTRefCountedObject::ref() {
    STDStaticMutexLock guard(count_mutex);
    count_ = count_ == -1 ? 1 : count_ + 1;
}

void STDMTRefCountedObject::unref() {
    bool last;
    {
        STDStaticMutexLock guard(count_mutex);
        last = --count_ == 0;
    }
    if (last) delete this;
}

int STDMTRefCountedObject::ref_count() const {
    STDStaticMutexLock guard(count_mutex);
    return count_;
}

bool STDMTRefCountedObject::invariant() const {
    STDStaticMutexLock guard(count_mutex);
    return true;
}

}  // namespace libstd
