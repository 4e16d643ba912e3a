// Value output: quoted strings and the number forms written by the
// libraries' text output (the value library prints its strings here).
#include "libstd/valueout.h"

#include <cstdio>
#include <cstring>
#include <sstream>

namespace libstd {

std::ostream &write_quoted(std::ostream &out, const std::string &text) {
    std::string literal = "\"";
    literal.reserve(text.size() + 2);
    // A reader's octal escape takes every octal digit that follows it, so a
    // digit right after an escape is escaped as well.
    bool after_escape = false;
    for (unsigned char c : text) {
        bool digit = c >= '0' && c <= '9';
        if (c < 0x20 || c > 0x7E || (after_escape && digit)) {
            char escape[8];
            std::snprintf(escape, sizeof escape, c == 0 ? "\\0" : "\\0%o", unsigned{c});
            literal += escape;
            after_escape = true;
        } else {
            if (c == '"' || c == '\\') literal += '\\';
            literal += static_cast<char>(c);
            after_escape = false;
        }
    }
    literal += '"';
    return out.write(literal.data(), static_cast<std::streamsize>(literal.size()));
}

std::ostream &write_double(std::ostream &out, double value) { return out << value; }

std::ostream &write_long_double(std::ostream &out, long double value) { return out << value; }

std::ostream &write_double_power_of_ten(std::ostream &out, double value) {
    std::ostringstream formatted;
    formatted << value;
    std::string text = formatted.str();
    std::string::size_type e = text.find('e');
    if (e != std::string::npos) text.replace(e, 1, "*10^");
    // Unformatted, so that not even the stream's field width applies.
    return out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::ostream &write_double_bits(std::ostream &out, double value) {
    static const char digits[] = "0123456789ABCDEF";
    unsigned char bytes[sizeof value];
    std::memcpy(bytes, &value, sizeof value);
    char text[2 + 2 * sizeof value];
    text[0] = 'D';
    text[1] = 'x';
    for (std::size_t i = 0; i < sizeof value; ++i) {
        text[2 + 2 * i] = digits[bytes[i] >> 4];
        text[3 + 2 * i] = digits[bytes[i] & 0xF];
    }
    return out.write(text, sizeof text);
}

}  // namespace libstd
