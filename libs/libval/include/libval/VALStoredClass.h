// The stored-class registry: one descriptor per value class, registered
// under the platform's type name of the class, with an id from a counter
// that starts at 1, able to make a default-constructed value of its class.
// The library's six descriptors are made at start-up in a fixed order (ids
// 1 to 6: VALRep, VALList, VALMapping, VALInteger, VALString, VALAllocator).
#ifndef LIBVAL_VALSTOREDCLASS_H
#define LIBVAL_VALSTOREDCLASS_H

#include <cstdint>
#include <string>
#include <typeinfo>
#include <vector>

#include "libval/VALAllocator.h"

namespace libval {

class VALStoredClassBase {
public:
    // Takes the next id and enters the descriptor under name; a second
    // descriptor of the same name replaces the first in the registry.
    explicit VALStoredClassBase(const std::string &name);
    // Does not leave the registry.
    virtual ~VALStoredClassBase();
    VALStoredClassBase(const VALStoredClassBase &) = delete;
    VALStoredClassBase &operator=(const VALStoredClassBase &) = delete;

    // A new default-constructed value of the class, on the all-values list.
    virtual VALAllocator *create() const = 0;

    const std::string &name() const { return name_; }
    std::int32_t id() const { return id_; }

    // The descriptor registered under name; null when there is none.
    static VALStoredClassBase *find(const std::string &name);
    // Every descriptor in name order, as the first call found them: later
    // calls return that same vector.
    static const std::vector<VALStoredClassBase *> &all();

private:
    std::string name_;
    std::int32_t id_;
};

// Makes the library's six descriptors in their order, once; every
// descriptor() call runs it first, so the ids never depend on which
// static initialiser runs first.
void register_stored_classes();

template <class T>
class VALStoredClassTemplate : public VALStoredClassBase {
public:
    T *create() const override { return new T; }

    // The one descriptor of T, made on first use and never destroyed.
    static VALStoredClassTemplate *descriptor() {
        register_stored_classes();
        static VALStoredClassTemplate *made = new VALStoredClassTemplate;
        return made;
    }

private:
    VALStoredClassTemplate() : VALStoredClassBase(typeid(T).name()) {}
};

}  // namespace libval

#endif
