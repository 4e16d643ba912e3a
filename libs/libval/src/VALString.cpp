// String values, and quote and unquote, the string constants of the value
// syntax that string values write and read.
#include "libval/VALString.h"

#include <cstdio>
#include <typeinfo>

#include "libstd/threads.h"
#include "libstd/valueout.h"
#include "libval/VALStoredClass.h"
#include "valinternal.h"

namespace libval {

namespace {

const char *const string_source = "libval/VALString";

}  // namespace

// Every byte below space or above '~' becomes a backslash, '0', then its octal value. Quote and
// backslash get a backslash in front. For example, a newline followed by '1' gives \012\061: the
// digit is escaped because it follows an escape.
std::string quote(const std::string &text) {
    std::string constant = "\"";
    constant.reserve(text.size() + 2);
    // An octal escape takes every octal digit after it, so a digit right
    // after an escape is escaped too.
    bool plain = true;
    for (unsigned char c : text) {
        if (c < 0x20 || c > 0x7E || (!plain && c >= '0' && c <= '9')) {
            char escape[8];
            // The longest escape, for byte 255, is \0377: five characters plus the terminator,
            // which fits the buffer.
            std::snprintf(escape, sizeof escape, "\\0%o", unsigned{c});
            constant += escape;
            plain = false;
        } else {
            if (c == '"' || c == '\\') constant += '\\';
            constant += static_cast<char>(c);
            // A printable character ends the escape, so a digit after it can be written plainly.
            plain = true;
        }
    }
    constant += '"';
    return constant;
}

// On entry *p points just past the backslash, and on return it points past the whole escape. 'n'
// and 't' map to newline and tab. '0' takes every octal digit after it, keeping the low 8 bits, so
// \0101 gives byte 65. Any other character stands for itself.
char decode_escape(const char **p) {
    char c = *(*p)++;
    switch (c) {
    case 'n': return '\n';
    case 't': return '\t';
    case '0': {
        unsigned byte = 0;
        // Each digit multiplies by 8 and masks to a byte, so a long run of digits cannot overflow.
        for (; **p >= '0' && **p <= '7'; ++*p) byte = (byte * 8 + static_cast<unsigned>(**p - '0')) & 0xFF;
        return static_cast<char>(byte);
    }
    default: return c;  // backslash and quote among them
    }
}

// out must start empty. If the text does not start with '"', false is returned and the cursor is
// left where it was. Otherwise the cursor moves to just past the closing quote, or to the
// terminator if the text ends first, and in that case false is returned.
bool unquote(const char **cursor, std::string &out) {
    if (out.size() != 0) libstd::assertion_failed(string_source, 50, "new_rep.size() == 0");
    const char *p = *cursor;
    if (*p != '"') return false;
    ++p;
    bool closed = false;
    while (*p) {
        char c = *p++;
        if (c == '"') {
            closed = true;
            break;
        }
        if (c != '\\') {
            out += c;
            continue;
        }
        // A backslash at the very end of the text leaves the constant unclosed.
        if (!*p) break;
        out += decode_escape(&p);
    }
    *cursor = p;
    return closed;
}

template <class A>
VALStringTemplate<A>::VALStringTemplate() = default;

template <class A>
VALStringTemplate<A>::VALStringTemplate(const std::string &text) : text_(text) {}

template <class A>
VALStringTemplate<A>::VALStringTemplate(const VALStringTemplate &other)
    : VALRepTemplate<A>(other), text_(other.text_) {}

template <class A>
VALStringTemplate<A> *VALStringTemplate<A>::clone() const {
    return new VALStringTemplate(*this);
}

template <class A>
bool VALStringTemplate<A>::term_equal(const A *other) const {
    VAL_ASSERT(string_source, other != 0);
    VAL_ASSERT_TEXT(string_source, this->is_term(), "Base::is_term()");
    VAL_ASSERT(string_source, other->is_term());
    auto *string = dynamic_cast<const VALStringTemplate *>(other);
    return string && string->text_ == text_;
}

template <class A>
typename A::hash_type VALStringTemplate<A>::hash() const {
    // The hash comes from the text's contents, unlike lists and mappings, which hash their element
    // addresses.
    return static_cast<std::uint32_t>(libstd::string_hash(text_.c_str()));
}

template <class A>
int VALStringTemplate<A>::compare(const A *other) const {
    VAL_ASSERT(string_source, other != 0);
    auto *string = dynamic_cast<const VALStringTemplate *>(other);
    if (!string) return this->compare_types(other);
    // Two strings of the same class are ordered bytewise by std::string::compare.
    return text_.compare(string->text_);
}

template <class A>
VALStoredClassBase *VALStringTemplate<A>::stored_class() const {
    return VALStoredClassTemplate<VALStringTemplate>::descriptor();
}

template <class A>
void VALStringTemplate<A>::write(VALTextWriter &writer) const {
    writer.text += quote(text_);
}

template <class A>
bool VALStringTemplate<A>::from_text(VALTextSource &source) {
    VAL_ASSERT_TEXT(val_allocator_source, !this->is_term_stored(), "!is_term_stored()");
    std::string text;
    if (!unquote(&source.cursor, text))
        value_error("Invalid string constant.");
    // text_ is replaced only once the whole constant has been read.
    text_.swap(text);
    return true;
}

template <class A>
std::string VALStringTemplate<A>::to_string() const {
    // The raw text without quotes, unlike write and print.
    return text_;
}

template <class A>
void VALStringTemplate<A>::print(std::ostream &out, bool) const {
    libstd::write_quoted(out, text_);
}

template class VALStringTemplate<VALAllocator>;

}  // namespace libval
