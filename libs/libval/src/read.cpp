// The text reader: one recursive-descent function per kind of value over a
// VALReadIterator, with the line count and the positioned syntax errors.
// Inside, values are passed as plain pointers: nothing collects while a
// text is read, and the public readers hand out registered references.
#include "libval/read.h"

#include <cstdint>

#include "libstd/STDException.h"
#include "valinternal.h"

namespace libval {

namespace {

const char *const read_source = "libval/read";

// Space, newline, carriage return and tab are the only layout characters.
bool is_layout(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

void skip_layout(VALReadIterator &it) {
    // Newlines are counted so that read_error can name the line.
    for (; is_layout(*it.cursor); ++it.cursor)
        if (*it.cursor == '\n') ++it.line;
}

// Skips layout; the end of the text is a read error.
void skip_to_item(VALReadIterator &it) {
    skip_layout(it);
    if (it.at_end()) read_error(it, "Read error.");
}

void expect_not_at_end(const VALReadIterator &it) {
    if (it.at_end()) read_error(it, "Read error.");
}

// After an element: false on the closing character (the cursor stays on
// it), true past a "," that another element follows.
bool next_item(VALReadIterator &it, char closing) {
    // Layout is allowed before the separator, and the end of the text is an error either before it
    // or right after a ','.
    skip_to_item(it);
    if (*it.cursor == closing) return false;
    if (*it.cursor != ',') read_error(it, "Read error.");
    ++it.cursor;
    expect_not_at_end(it);
    return true;
}

const char *const list_enclosure = "A list should be enclosed within '{' and '}'.";
const char *const mapping_enclosure = "A mapping should be enclosed within `{(' and `)}'.";

VALAllocator *value_at(VALReadIterator &it, int depth);

VALValueList *list_at(VALReadIterator &it, int depth) {
    skip_to_item(it);
    if (*it.cursor != '{') read_error(it, list_enclosure);
    // The public readers start at depth 1 and each nested value adds 1, so nesting deeper than
    // read_max_depth is refused.
    if (depth > read_max_depth) read_error(it, "Read error.");
    ++it.cursor;
    skip_to_item(it);
    auto *list = new VALValueList;
    if (*it.cursor != '}') {
        for (;;) {
            if (it.at_end()) libstd::assertion_failed(read_source, 53, "!it.at_end()");
            // The element is held in a reference while append may convert it to a term in place.
            VALCommonRef<VALAllocator> element(value_at(it, depth + 1));
            list->append(element);
            if (!next_item(it, '}')) break;
        }
    }
    // The cursor is on '}' here, either from the empty check or because next_item stopped on it.
    ++it.cursor;
    return list;
}

VALValueMapping *mapping_at(VALReadIterator &it, int depth) {
    skip_to_item(it);
    if (*it.cursor != '{') read_error(it, mapping_enclosure);
    if (depth > read_max_depth) read_error(it, "Read error.");
    ++it.cursor;
    expect_not_at_end(it);
    // '(' must follow '{' directly, with no layout between.
    if (*it.cursor != '(') read_error(it, mapping_enclosure);
    ++it.cursor;
    skip_to_item(it);
    auto *mapping = new VALValueMapping;
    if (*it.cursor != ')') {
        for (;;) {
            if (it.at_end()) libstd::assertion_failed(read_source, 102, "!it.at_end()");
            VALCommonRef<VALAllocator> key(value_at(it, depth + 1));
            skip_to_item(it);
            if (*it.cursor != ':') read_error(it, "Read error.");
            ++it.cursor;
            skip_to_item(it);
            VALCommonRef<VALAllocator> value(value_at(it, depth + 1));
            // insert converts the key to a term, so a repeated key replaces the earlier value.
            mapping->insert(key, value);
            if (!next_item(it, ')')) break;
        }
    }
    ++it.cursor;
    // ')' must be followed directly by '}'.
    expect_not_at_end(it);
    if (*it.cursor != '}') read_error(it, mapping_enclosure);
    ++it.cursor;
    return mapping;
}

VALAllocator *value_at(VALReadIterator &it, int depth) {
    skip_to_item(it);
    char c = *it.cursor;
    if (c == '"') return new VALString(read_string_literal(it));
    if (c == '{') {
        // The very next character decides; no layout between "{" and "(".
        if (it.cursor[1] == '(') return mapping_at(it, depth);
        return list_at(it, depth);
    }
    // A sign or a digit starts an integer.
    if (c == '+' || c == '-' || (c >= '0' && c <= '9')) return new VALInteger(read_integer(it));
    read_error(it, "Unrecognized value.");
}

}  // namespace

void read_error(const VALReadIterator &it, const std::string &message) {
    std::string text = it.source_name ? std::string(it.source_name) + ":line " : "line ";
    text += std::to_string(it.line) + ": " + message;
    throw libstd::STDException(text, libstd::severity_error);
}

int read_integer(VALReadIterator &it) {
    skip_to_item(it);
    bool negative = false;
    if (*it.cursor == '+') {
        ++it.cursor;
    } else if (*it.cursor == '-') {
        negative = true;
        ++it.cursor;
    }
    // At least one digit must follow the sign, so "+" alone is an error.
    if (*it.cursor < '0' || *it.cursor > '9') read_error(it, "Read error.");
    // Digits add up in 32 unsigned bits, so larger numbers wrap modulo 2^32. Negation is modular
    // too: "-5" gives 4294967291, which the cast turns into -5.
    std::uint32_t value = 0;
    for (; *it.cursor >= '0' && *it.cursor <= '9'; ++it.cursor)
        value = 10 * value + static_cast<std::uint32_t>(*it.cursor - '0');
    if (negative) value = 0u - value;
    return static_cast<int>(value);
}

std::string read_string_literal(VALReadIterator &it) {
    skip_to_item(it);
    if (*it.cursor != '"') read_error(it, "A string literal was expected.");
    ++it.cursor;
    std::string text;
    while (!it.at_end()) {
        char c = *it.cursor;
        if (c == '"') {
            ++it.cursor;
            break;
        }
        // A raw newline is refused; only an escaped newline may be part of a string.
        if (c == '\n') read_error(it, "Unexpected newline in string literal.");
        ++it.cursor;
        if (c != '\\') {
            text += c;
            continue;
        }
        expect_not_at_end(it);
        // An escaped newline is kept and counted.
        if (*it.cursor == '\n') ++it.line;
        text += decode_escape(&it.cursor);
    }
    return text;
}

// The top-level value is read at depth 1.
VALRef<VALAllocator> read_value(VALReadIterator &it) { return value_at(it, 1); }

VALRef<VALString> read_string_value(VALReadIterator &it) {
    return new VALString(read_string_literal(it));
}

VALRef<VALInteger> read_integer_value(VALReadIterator &it) {
    return new VALInteger(read_integer(it));
}

VALRef<VALValueList> read_list(VALReadIterator &it) { return list_at(it, 1); }

VALRef<VALValueMapping> read_mapping(VALReadIterator &it) { return mapping_at(it, 1); }

}  // namespace libval
