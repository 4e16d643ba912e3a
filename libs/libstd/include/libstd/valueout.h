// Output of single values in the text forms the libraries use: strings as
// quoted literals with escapes, doubles in stream form, in "*10^" exponent
// form and as their exact bits, extended-precision numbers in stream form.
// Every function writes to the stream it is given and returns it.
#ifndef LIBSTD_VALUEOUT_H
#define LIBSTD_VALUEOUT_H

#include <ostream>
#include <string>

namespace libstd {

// The string between double quotes. A quote or a backslash gets a backslash
// before it; a byte below 0x20 or above 0x7E, and a digit right after such
// an escape, is written "\0" and its value in octal (the zero byte as "\0").
std::ostream &write_quoted(std::ostream &out, const std::string &text);

// The number with the stream's own formatting.
std::ostream &write_double(std::ostream &out, double value);
std::ostream &write_long_double(std::ostream &out, long double value);

// General notation, precision 6, whatever the stream's settings, with the
// exponent written as "*10^" and its sign and digits: 1.5e10 is 1.5*10^+10.
std::ostream &write_double_power_of_ten(std::ostream &out, double value);

// "Dx" and the eight bytes of the double in memory order, each as two
// upper-case hexadecimal digits: 1.0 is Dx000000000000F03F.
std::ostream &write_double_bits(std::ostream &out, double value);

}  // namespace libstd

#endif
