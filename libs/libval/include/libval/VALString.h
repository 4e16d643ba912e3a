// String values (any bytes, zero bytes included) and the quoting of byte
// strings as string constants of the value syntax.
#ifndef LIBVAL_VALSTRING_H
#define LIBVAL_VALSTRING_H

#include <string>

#include "libval/VALAllocator.h"

namespace libval {

// The string constant of text: between quotes, a quote or backslash after a
// backslash, a byte below 0x20 or above 0x7E, and a digit right after such
// an escape, as "\0" and its value in octal (the zero byte as "\00").
std::string quote(const std::string &text);

// Reads one string constant at *cursor into out, which must be empty, and
// moves the cursor past it. False when the cursor is not on a quote (the
// cursor stays), or when the text ends before the closing quote or right
// after a backslash (the cursor is then on the terminating zero byte and out
// holds what was decoded). Blanks are not skipped. Reverses quote exactly.
bool unquote(const char **cursor, std::string &out);

template <class A>
class VALStringTemplate : public VALRepTemplate<A> {
public:
    VALStringTemplate();
    explicit VALStringTemplate(const std::string &text);
    VALStringTemplate(const VALStringTemplate &other);

    const std::string &text() const { return text_; }

    VALStringTemplate *clone() const override;
    bool term_equal(const A *other) const override;
    // string_hash of the text up to its first zero byte, as 32 bits.
    typename A::hash_type hash() const override;
    // Byte-wise order of the texts; another class by the type order.
    int compare(const A *other) const override;
    VALStoredClassBase *stored_class() const override;
    // Appends quote of the text.
    void write(VALTextWriter &writer) const override;
    // A string constant at the cursor; "Invalid string constant." otherwise.
    bool from_text(VALTextSource &source) override;
    // The text itself, without quotes or escapes.
    std::string to_string() const override;
    // The text as a quoted literal.
    void print(std::ostream &out, bool sorted) const override;

private:
    std::string text_;
};

using VALString = VALStringTemplate<VALAllocator>;
extern template class VALStringTemplate<VALAllocator>;

}  // namespace libval

#endif
