// The stored-class registry: ids, the name map, the snapshot that all()
// returns, and the start-up registration of the library's six classes.
#include "libval/VALStoredClass.h"

#include <map>

#include "libval/VALInteger.h"
#include "libval/VALList.h"
#include "libval/VALMapping.h"
#include "libval/VALString.h"

namespace libval {

namespace {

// Both made on first use and never freed.
std::int32_t next_id = 1;
std::map<std::string, VALStoredClassBase *> *registry = nullptr;

// The library's descriptors exist from static initialisation on.
struct Registration {
    Registration() { register_stored_classes(); }
} registration;

}  // namespace

VALStoredClassBase::VALStoredClassBase(const std::string &name) : name_(name), id_(next_id++) {
    if (!registry) registry = new std::map<std::string, VALStoredClassBase *>;
    (*registry)[name_] = this;
}

VALStoredClassBase::~VALStoredClassBase() = default;

VALStoredClassBase *VALStoredClassBase::find(const std::string &name) {
    if (!registry) return nullptr;
    auto entry = registry->find(name);
    return entry == registry->end() ? nullptr : entry->second;
}

const std::vector<VALStoredClassBase *> &VALStoredClassBase::all() {
    static std::vector<VALStoredClassBase *> *snapshot = [] {
        auto *list = new std::vector<VALStoredClassBase *>;
        if (registry)
            for (const auto &entry : *registry) list->push_back(entry.second);
        return list;
    }();
    return *snapshot;
}

void register_stored_classes() {
    static bool started = false;
    if (started) return;
    started = true;
    VALStoredClassTemplate<VALRep>::descriptor();
    VALStoredClassTemplate<VALValueList>::descriptor();
    VALStoredClassTemplate<VALValueMapping>::descriptor();
    VALStoredClassTemplate<VALInteger>::descriptor();
    VALStoredClassTemplate<VALString>::descriptor();
    VALStoredClassTemplate<VALAllocator>::descriptor();
}

}  // namespace libval
