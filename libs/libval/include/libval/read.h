// The reader of the value text syntax: strings in double quotes with
// backslash and octal escapes, integers with an optional sign, lists
// "{" elements separated by "," "}", mappings "{(" key ":" value pairs
// separated by "," ")}". Readers skip layout characters (blank, newline,
// carriage return, tab) before what they read, never after it, and count
// the newlines they step over, so that a syntax error names its line: they
// throw STDException (severity 2) with "name:line N: message" ("line N:
// message" without a source name), the iterator left where the error was
// found.
//
//     libval::VALReadIterator it{text.c_str(), "settings", 1};
//     libval::VALRef<libval::VALAllocator> value = libval::read_value(it);
#ifndef LIBVAL_READ_H
#define LIBVAL_READ_H

#include <string>

#include "libval/VALInteger.h"
#include "libval/VALList.h"
#include "libval/VALMapping.h"
#include "libval/VALRef.h"
#include "libval/VALString.h"

namespace libval {

// Where the reader stands in a text that ends with a zero byte and stays
// unchanged while it is read. A plain record, copied by value.
struct VALReadIterator {
    const char *cursor;
    const char *source_name;  // may be null
    int line;                 // the caller sets the text's first line
    bool at_end() const { return *cursor == 0; }
};

// Containers nested deeper than this are refused with "Read error.".
inline constexpr int read_max_depth = 1000;

// One value of any kind.
VALRef<VALAllocator> read_value(VALReadIterator &it);
VALRef<VALString> read_string_value(VALReadIterator &it);
VALRef<VALInteger> read_integer_value(VALReadIterator &it);
// An optional sign and decimal digits, wrapping modulo 2^32.
int read_integer(VALReadIterator &it);
VALRef<VALValueList> read_list(VALReadIterator &it);
VALRef<VALValueMapping> read_mapping(VALReadIterator &it);
// A string literal, decoded. One that the text ends in ends there.
std::string read_string_literal(VALReadIterator &it);
// Throws the syntax error with the iterator's source name and line.
[[noreturn]] void read_error(const VALReadIterator &it, const std::string &message);

}  // namespace libval

#endif
