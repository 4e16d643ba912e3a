// The stored forms of the packed encoding that its writer (dmpackput.cpp)
// and its reader (dmpackget.cpp) share: the nibble values, the longest
// valid form of each kind of field, words of eight bytes in the stream's
// order, and the real numbers of both releases (dmpackreal.cpp).
#ifndef DESIGNDATA_DMPACKFORM_H
#define DESIGNDATA_DMPACKFORM_H

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

// The steps of one record are inlined into the function that writes or
// reads it, so that the record's state stays in registers.
#define DM_PACK_INLINE [[gnu::always_inline]] inline

// Nibbles 0 to 12 are base-13 digits; 13 is the minus sign, 14 the
// separator and the padding, 15 the end of a record.
constexpr unsigned DM_NIB_MINUS = 13;
constexpr unsigned DM_NIB_SEP = 14;
constexpr unsigned DM_NIB_END = 15;

// The longest valid stored forms, in nibbles: the digits of a 32-bit
// value; the padding of a W field; the fraction of a new-release real with
// the zeros between its point and its first non-zero digit. Texts have no
// limit of their own (an A text is never cut, and a reader takes whatever a
// foreign writer stored); one far beyond any name or attribute text ends a
// stream of garbage all the same.
constexpr int DM_MAX_DIGITS = 9;
constexpr int DM_MAX_PADDING = 31;
constexpr int DM_MAX_FRACTION_DIGITS = DM_MAX_DIGITS + 14;
constexpr std::size_t DM_MAX_TEXT_CHARS = std::size_t{1} << 20;

// Eight bytes as one word, the first byte at the top, so that the nibbles
// run from the top of the word down in the order of the stream; and a word
// stored so. Each is one load or store of the word, its bytes swapped on
// a little-endian machine.
static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big);
constexpr std::uint64_t _dmStreamOrder(std::uint64_t w) {
    if constexpr (std::endian::native == std::endian::big) return w;
    return __builtin_bswap64(w);
}
inline std::uint64_t _dmLoadWord(const unsigned char *p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return _dmStreamOrder(w);
}
inline void _dmStoreWord(unsigned char *p, std::uint64_t w) {
    w = _dmStreamOrder(w);
    std::memcpy(p, &w, 8);
}

// Eight bytes as one word with the first byte in the lowest, and a word
// stored so: one load or store, its bytes swapped on a big-endian machine.
inline std::uint64_t _dmLoadLowFirst(const unsigned char *p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
    return w;
}
inline void _dmStoreLowFirst(unsigned char *p, std::uint64_t w) {
    if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
    std::memcpy(p, &w, 8);
}

// The range of a real of the old release (thousandths in an integer field)
// and of the new one (an integer part and a fraction).
constexpr double DM_OLD_REAL_LIMIT = 2097151.0;
constexpr double DM_NEW_REAL_LIMIT = 2147483647.0;

// An old-release real in range as its thousandths, rounded half away from
// zero in extended precision; and the value of stored thousandths.
int _dmThousandths(double x);
double _dmFromThousandths(int n);

// A new-release real in range and not 0 as stored: the integer part
// (negative_zero: a value between -1 and 0 keeps its sign on a negative
// zero, the nibbles 13 0), the fraction digits as an integer b, and the
// zeros between the point and b.
struct _DmRealParts {
    int ipart;
    bool negative_zero;
    std::uint32_t b;
    int zeros;
};
_DmRealParts _dmSplitReal(double x);
// The value of a stored new-release real: the integer part (negative: it
// had the lead 13), the fraction integer as read and the zeros after its
// digits.
double _dmJoinReal(int ipart, bool negative, int b, int zeros);

#endif
