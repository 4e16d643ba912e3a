// The root of the value classes: every value (string, integer, list,
// mapping) is a VALAllocatorTemplate<unsigned long> on the process-wide
// all-values list. Users never delete a value: they hold values through
// registered references (VALRef.h), and collect_garbage deletes every value
// that no reference reaches, directly or through containers. Also here: the
// collector visitors, the text writer and source interfaces, the library's
// start-up and the collection itself.
#ifndef LIBVAL_VALALLOCATOR_H
#define LIBVAL_VALALLOCATOR_H

#include <ostream>
#include <string>
#include <vector>

namespace libval {

class VALRepGround;
template <class H> class VALAllocatorTemplate;
template <class A> class VALRepTemplate;
template <class A> class VALCollector;
class VALStoredClassBase;
class VALTextWriter;
class VALTextSource;

// The only allocator instance; unsigned long is also the type of hashes,
// whose values are 32 bits wide.
using VALAllocator = VALAllocatorTemplate<unsigned long>;
using VALRep = VALRepTemplate<VALAllocator>;

// Polymorphic root of the value classes.
class VALRepGround {
public:
    virtual ~VALRepGround();
};

template <class H>
class VALAllocatorTemplate : public VALRepGround {
public:
    using allocator_type = VALAllocatorTemplate;
    using hash_type = H;

    // Both put the new value at the head of the all-values list, not a
    // term; a copy of a term is a term that is not stored.
    VALAllocatorTemplate();
    VALAllocatorTemplate(const VALAllocatorTemplate &other);
    VALAllocatorTemplate &operator=(const VALAllocatorTemplate &) = delete;
    // Only collect_garbage destroys values.
    ~VALAllocatorTemplate() override;

    // Calls the collector's visit with the address of every sub-value
    // pointer this value holds (none here).
    virtual void collect(VALCollector<VALAllocatorTemplate> &collector);
    // A new value of the same class with the same contents, not stored.
    virtual VALAllocatorTemplate *clone() const;
    // Equality of two terms; the term table relies on equal terms having
    // equal hashes.
    virtual bool term_equal(const VALAllocatorTemplate *other) const;
    virtual H hash() const;
    // Negative, zero or positive. compare takes two stored-term elements of
    // containers by address, compare_deep always descends.
    // compare_deep, to_string, print and write walk the whole value, which
    // must not contain itself; only the collection copes with cycles.
    virtual int compare(const VALAllocatorTemplate *other) const;
    virtual int compare_deep(const VALAllocatorTemplate *other) const;
    virtual VALStoredClassBase *stored_class() const;
    // Appends the text form to the writer's text.
    virtual void write(VALTextWriter &writer) const;
    // Reads the value's contents at the source's cursor; bad text throws
    // STDException (severity 2).
    virtual bool from_text(VALTextSource &source);
    virtual std::string to_string() const;
    // The text syntax the reader takes back; sorted prints mappings in the
    // order of their keys' contents.
    virtual void print(std::ostream &out, bool sorted) const;

    // True, or the assertion report when a stored value is not a term.
    bool invariant() const;
    bool is_term() const { return _is_term; }
    bool is_term_stored() const { return _is_term_stored; }
    // Orders values of two different classes by the platform's type order.
    int compare_types(const VALAllocatorTemplate *other) const;

private:
    friend struct VALValueAccess;
    bool mark;
    VALAllocatorTemplate *next;
    bool _is_term;
    bool _is_term_stored;
};

// Base of every concrete value class.
template <class A>
class VALRepTemplate : public A {
public:
    VALRepTemplate() = default;
    VALRepTemplate(const VALRepTemplate &) = default;
    std::string to_string() const override;
    // Writes to_string; sorted is ignored.
    void print(std::ostream &out, bool sorted) const override;
};

// Visitor of a value's sub-value slots; it may read and replace the pointer.
template <class A>
class VALCollector {
public:
    virtual ~VALCollector();
    virtual void visit(A **slot) = 0;
};

// Marking: every value reached from a marked value is marked. The pending
// values wait on a work stack, so no nesting depth exhausts the call stack.
template <class A>
class VALSaveCollector : public VALCollector<A> {
public:
    void visit(A **slot) override;
    // Marks value and everything it reaches.
    void mark(A *value);

private:
    std::vector<A *> pending_;
};

// Turns every visited slot into the stored term equal to its value.
template <class A>
class VALConversionToTermCollector : public VALCollector<A> {
public:
    void visit(A **slot) override;
};

// Where a value writes its text form: it appends to text and hands its
// sub-values to write_value, which writes them into the same text.
class VALTextWriter {
public:
    virtual ~VALTextWriter();
    virtual void write_value(const VALAllocator *value) = 0;
    std::string text;
};

// Where a value reads its text form: cursor points at the next character of
// a text that ends with a zero byte, and from_text moves it past what it
// reads. read_value reads one sub-value at the cursor into *value (null on
// entry) and tells whether it succeeded.
class VALTextSource {
public:
    virtual ~VALTextSource();
    virtual bool read_value(VALAllocator **value) = 0;
    const char *cursor = nullptr;
};

// One-time start-up: the runtime library's start-up, then collect_garbage
// as an exit function. Values and references work without it.
void initialize();
// The exit function: ignores its argument and collects garbage.
void collect_garbage_hook(void *argument);
// Destroys every value that no registered reference reaches, after taking
// the stored ones out of the term table. Not while another thread makes
// values or references.
void collect_garbage();

extern template class VALAllocatorTemplate<unsigned long>;
extern template class VALRepTemplate<VALAllocator>;
extern template class VALCollector<VALAllocator>;
extern template class VALSaveCollector<VALAllocator>;
extern template class VALConversionToTermCollector<VALAllocator>;

}  // namespace libval

#endif
