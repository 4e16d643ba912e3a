// Two ways of referring to library objects that may disappear: by identity
// (STDObject ids in a process-wide registry, looked up on each use of an
// STDWeakRef) and by shared ownership (the thread-safe count of
// STDMTRefCountedObject and the counting pointer STDRef).
#ifndef LIBSTD_STDOBJECT_H
#define LIBSTD_STDOBJECT_H

#include <type_traits>

namespace libstd {

// An object with a process-unique id: 1 for the first, never reused, 0
// names no object.
class STDObject {
public:
    STDObject();
    virtual ~STDObject();
    STDObject(const STDObject &) = delete;
    STDObject &operator=(const STDObject &) = delete;

    int id() const { return id_; }

    // The live object with that id, or null. The pointer stays valid only
    // as long as the caller knows the object is not destroyed meanwhile.
    static STDObject *lookup(int id);

private:
    int id_;
};

// A reference by id to an object of T (a class derived from STDObject): it
// never dangles; once the object is gone it reads as null and holds id 0.
template <class T>
class STDWeakRef {
public:
    STDWeakRef() = default;
    STDWeakRef(T *object) : id_(object ? object->id() : 0) {}
    // The same id, as a reference to a base class: it resolves, or fails to,
    // exactly as the original does.
    template <class U, class = std::enable_if_t<std::is_base_of_v<T, U>>>
    STDWeakRef(const STDWeakRef<U> &other) : id_(other.id()) {}
    STDWeakRef &operator=(T *object) {
        id_ = object ? object->id() : 0;
        return *this;
    }

    T *get() const {
        if (id_ == 0) return nullptr;
        STDObject *object = STDObject::lookup(id_);
        if (!object) {
            id_ = 0;
            return nullptr;
        }
        return static_cast<T *>(object);
    }
    bool is_null() const { return get() == nullptr; }
    int id() const { return id_; }

private:
    mutable int id_ = 0;
};

// A reference-counted object: the count is -1 until the first ref, then
// the number of references; the unref that brings it to 0 deletes the
// object. An object never referenced is deleted by its creator.
class STDMTRefCountedObject {
public:
    STDMTRefCountedObject() = default;
    virtual ~STDMTRefCountedObject();
    STDMTRefCountedObject(const STDMTRefCountedObject &) = delete;
    STDMTRefCountedObject &operator=(const STDMTRefCountedObject &) = delete;

    void ref();
    void unref();
    int ref_count() const;
    // Takes and releases the reference-count mutex; true.
    bool invariant() const;

private:
    int count_ = -1;
};

// A counting pointer to an STDMTRefCountedObject.
template <class T>
class STDRef {
public:
    STDRef() = default;
    STDRef(T *p) : ptr_(p) {
        if (ptr_) ptr_->ref();
    }
    STDRef(const STDRef &other) : STDRef(other.ptr_) {}
    ~STDRef() { release(); }

    STDRef &operator=(T *p) {
        if (p == ptr_) return *this;
        if (p) p->ref();
        T *old = ptr_;
        ptr_ = p;
        // The old object may be deleted here; this reference already
        // holds the new one.
        if (old) old->unref();
        return *this;
    }
    STDRef &operator=(const STDRef &other) { return *this = other.ptr_; }

    void release() {
        T *old = ptr_;
        ptr_ = nullptr;
        if (old) old->unref();
    }

    T *get() const { return ptr_; }
    T *operator->() const { return ptr_; }
    T &operator*() const { return *ptr_; }
    explicit operator bool() const { return ptr_ != nullptr; }

private:
    T *ptr_ = nullptr;
};

}  // namespace libstd

#endif
