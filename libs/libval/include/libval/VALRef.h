// References to values. VALRef<T> is registered: every live one is a node
// of the process-wide reference list, and the values they hold are the
// collector's roots. VALCommonRef<T> is the unregistered kind that
// containers hold their elements with; both give typed access to the value.
//
//     libval::VALRef<libval::VALString> name(new libval::VALString("top"));
//     libval::collect_garbage();           // name's string survives
//     std::string text = name->text();
#ifndef LIBVAL_VALREF_H
#define LIBVAL_VALREF_H

#include <concepts>
#include <type_traits>

#include "libstd/STDIntrusiveList.h"
#include "libval/VALAllocator.h"

namespace libval {

// The checks of reference copies and typed access, reported as assertions
// of libval/VALRef.
[[noreturn]] void reference_check_failed(int line, const char *expression);

// An unregistered pointer to a value (null allowed); not a root.
template <class A>
class VALAllocatorRef {
public:
    VALAllocatorRef() = default;
    explicit VALAllocatorRef(A *value) : rep(value) {}
    VALAllocatorRef(const VALAllocatorRef &other) : rep(other.rep) { check_copy(); }
    VALAllocatorRef &operator=(const VALAllocatorRef &other) {
        rep = other.rep;
        check_copy();
        return *this;
    }

    A *rep = nullptr;

protected:
    // A copied value must keep its invariant (the invariant reports itself).
    void check_copy() const {
        if (rep) rep->invariant();
    }
};

// Typed access to an unregistered reference: T is the value class.
template <class T>
class VALCommonRef : public VALAllocatorRef<VALAllocator> {
    using Base = VALAllocatorRef<VALAllocator>;

public:
    VALCommonRef() = default;
    VALCommonRef(T *value) : Base(value) {}
    VALCommonRef(const VALCommonRef &) = default;
    VALCommonRef &operator=(const VALCommonRef &) = default;
    VALCommonRef &operator=(T *value) {
        rep = value;
        return *this;
    }

    // The value as a T (null stays null); asserts its invariant and class.
    T *typed() const {
        if (!rep) return nullptr;
        if (!rep->invariant()) reference_check_failed(__LINE__, "Base::rep == 0 || Base::rep->invariant()");
        if constexpr (!std::is_same_v<T, VALAllocator>) {
            T *value = dynamic_cast<T *>(rep);
            if (!value)
                reference_check_failed(__LINE__, "Base::rep == 0 || dynamic_cast<R*>(Base::rep) != 0");
            return value;
        } else {
            return rep;
        }
    }
    operator T *() const { return typed(); }
    T *operator->() const { return typed(); }
    T &operator*() const { return *typed(); }
};

// The node of a registered reference: constructing one registers it at the
// front of the reference list, destroying it unregisters it.
template <class H>
class VALAllocatorTemplateRefBase : public libstd::STDIntrusiveListComponent {
public:
    virtual ~VALAllocatorTemplateRefBase();
    // The held value, checked: the collector calls it on every reference.
    virtual VALAllocatorTemplate<H> *get() const = 0;

protected:
    VALAllocatorTemplateRefBase();
    // A copy is a new node of its own.
    VALAllocatorTemplateRefBase(const VALAllocatorTemplateRefBase &);
    VALAllocatorTemplateRefBase &operator=(const VALAllocatorTemplateRefBase &) { return *this; }
};

extern template class VALAllocatorTemplateRefBase<unsigned long>;

// A registered reference: the value it holds, and everything that value
// reaches, survives every collection. Copies and moves are new registered
// references; assignment copies only the held value.
template <class T>
class VALRef : public VALCommonRef<T>, public VALAllocatorTemplateRefBase<unsigned long> {
    using Common = VALCommonRef<T>;

public:
    VALRef() = default;
    VALRef(T *value) : Common(value) {}
    VALRef(const VALRef &other) : Common(other), VALAllocatorTemplateRefBase() {}
    VALRef(VALRef &&other) : Common(other), VALAllocatorTemplateRefBase() {}
    // From a reference to a derived class: the typed value, checked.
    template <class U>
        requires(!std::same_as<U, T> && std::convertible_to<U *, T *>)
    VALRef(const VALCommonRef<U> &other) : Common(other.typed()) {}

    VALRef &operator=(const VALRef &other) {
        Common::operator=(other);
        return *this;
    }
    VALRef &operator=(VALRef &&other) { return *this = static_cast<const VALRef &>(other); }
    VALRef &operator=(T *value) {
        Common::operator=(value);
        return *this;
    }

    T *get() const override { return this->typed(); }
};

}  // namespace libval

#endif
