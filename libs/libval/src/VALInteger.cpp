// Integer values: 32-bit signed, their own hash, read with the runtime
// library's parse_int.
#include "libval/VALInteger.h"

#include <typeinfo>

#include "libstd/STDString.h"
#include "libval/VALStoredClass.h"
#include "valinternal.h"

namespace libval {

namespace {

const char *const integer_source = "libval/VALInteger";

}  // namespace

template <class A>
VALIntegerTemplate<A>::VALIntegerTemplate() : value_(0) {}

template <class A>
VALIntegerTemplate<A>::VALIntegerTemplate(std::int32_t value) : value_(value) {}

template <class A>
VALIntegerTemplate<A>::VALIntegerTemplate(const VALIntegerTemplate &other)
    : VALRepTemplate<A>(other), value_(other.value_) {}

template <class A>
VALIntegerTemplate<A> *VALIntegerTemplate<A>::clone() const {
    return new VALIntegerTemplate(*this);
}

template <class A>
bool VALIntegerTemplate<A>::term_equal(const A *other) const {
    VAL_ASSERT(integer_source, other != 0);
    // Both values must be terms, while a term of another class is simply unequal.
    VAL_ASSERT_TEXT(integer_source, this->is_term(), "Base::is_term()");
    VAL_ASSERT(integer_source, other->is_term());
    auto *integer = dynamic_cast<const VALIntegerTemplate *>(other);
    return integer && integer->value_ == value_;
}

template <class A>
typename A::hash_type VALIntegerTemplate<A>::hash() const {
    // The value's bits reinterpreted, e.g. -1 hashes to 0xFFFFFFFF, so the hash is the identity on
    // 32 bits.
    return static_cast<std::uint32_t>(value_);
}

template <class A>
int VALIntegerTemplate<A>::compare(const A *other) const {
    VAL_ASSERT(integer_source, other != 0);
    auto *integer = dynamic_cast<const VALIntegerTemplate *>(other);
    // Another value class is ordered by type, before any value comparison.
    if (!integer) return this->compare_types(other);
    return value_ < integer->value_ ? -1 : value_ > integer->value_ ? 1 : 0;
}

template <class A>
VALStoredClassBase *VALIntegerTemplate<A>::stored_class() const {
    return VALStoredClassTemplate<VALIntegerTemplate>::descriptor();
}

template <class A>
void VALIntegerTemplate<A>::write(VALTextWriter &writer) const {
    // Same decimal form as to_string, a minus sign included, so the reader's optional sign takes
    // it back.
    writer.text += to_string();
}

template <class A>
bool VALIntegerTemplate<A>::from_text(VALTextSource &source) {
    // Only an unstored value may be overwritten: a stored term is shared through the term table.
    VAL_ASSERT_TEXT(val_allocator_source, !this->is_term_stored(), "!is_term_stored()");
    int value;
    // A failed parse throws "Invalid integer." through value_error and leaves value_ untouched.
    if (!libstd::parse_int(&source.cursor, &value))
        value_error("Invalid integer.");
    // Assigned only after a successful parse, so the value never holds a partial result.
    value_ = value;
    return true;
}

template <class A>
std::string VALIntegerTemplate<A>::to_string() const {
    return std::to_string(value_);
}

template <class A>
void VALIntegerTemplate<A>::print(std::ostream &out, bool) const {
    // Decimal whatever base or sign flags the stream holds, which stay as
    // they were.
    out << to_string();
}

// Explicit instantiation for VALAllocator, matching the extern declaration that users of the class
// rely on.
template class VALIntegerTemplate<VALAllocator>;

}  // namespace libval
