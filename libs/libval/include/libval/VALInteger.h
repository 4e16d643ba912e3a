// Integer values: a 32-bit signed integer that hashes to its own bit
// pattern and has one text form for printing and conversion.
#ifndef LIBVAL_VALINTEGER_H
#define LIBVAL_VALINTEGER_H

#include <cstdint>

#include "libval/VALAllocator.h"

namespace libval {

template <class A>
class VALIntegerTemplate : public VALRepTemplate<A> {
public:
    // Starts at 0.
    VALIntegerTemplate();
    explicit VALIntegerTemplate(std::int32_t value);
    VALIntegerTemplate(const VALIntegerTemplate &other);

    std::int32_t value() const { return value_; }

    VALIntegerTemplate *clone() const override;
    bool term_equal(const A *other) const override;
    // The 32-bit pattern: -1 hashes to 4294967295.
    typename A::hash_type hash() const override;
    // -1, 0 or 1 by value; another class by the type order.
    int compare(const A *other) const override;
    VALStoredClassBase *stored_class() const override;
    void write(VALTextWriter &writer) const override;
    // An optional '-' and decimal digits, wrapping modulo 2^32;
    // "Invalid integer." otherwise.
    bool from_text(VALTextSource &source) override;
    // Decimal, with a minus sign when negative.
    std::string to_string() const override;
    void print(std::ostream &out, bool sorted) const override;

private:
    std::int32_t value_;
};

using VALInteger = VALIntegerTemplate<VALAllocator>;
extern template class VALIntegerTemplate<VALAllocator>;

}  // namespace libval

#endif
