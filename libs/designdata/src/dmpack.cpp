// The packed record encoding of stream files: _dmPack writes one record and
// _dmUnpack reads one, as 4-bit nibbles (base-13 digits, 13 minus, 14
// separator and padding, 15 end of record). Records are encoded straight
// into the buffer of the stream's file and decoded straight from it; runs of
// integer fields are converted by tables, without a branch per digit. The
// format readers and writers of dmGetDesignData and dmPutDesignData call
// these once per record.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "dmint.h"
#include "dmwide.h"

// The steps of one record are forced inline, so that its state stays in
// registers.
#define DM_INLINE [[gnu::always_inline]] inline

namespace {

constexpr unsigned NIB_MINUS = 13;
constexpr unsigned NIB_SEP = 14;
constexpr unsigned NIB_END = 15;

// The longest valid stored forms, in nibbles: the digits of a 32-bit value;
// the padding of a W field; the fraction of a new-release real with the
// zeros between its point and its first non-zero digit. Texts have no limit
// of their own (an A text is never cut, and a reader takes whatever a
// foreign writer stored); one far beyond any name or attribute text ends a
// stream of garbage all the same.
constexpr int kMaxDigits = 9;
constexpr int kMaxPadding = 31;
constexpr int kMaxFractionDigits = kMaxDigits + 14;
constexpr std::size_t kMaxTextChars = std::size_t{1} << 20;

// The longest run of D letters handled in one pass.
constexpr int kRun = _dmMaxIntFields;

// ------------------------------------------------------ the file's buffer

// Records are encoded into the buffer of the stream's file and decoded from
// it through the pointers that putc_unlocked and getc_unlocked use. Where
// the buffer has no room, or no byte left, the ordinary calls take over, so
// the bytes, their order against every other writer of the file and its
// error indicator are those of one call per byte.
#if defined(__GLIBC__)
std::size_t put_room(FILE *fp) { return static_cast<std::size_t>(fp->_IO_write_end - fp->_IO_write_ptr); }
unsigned char *put_ptr(FILE *fp) { return reinterpret_cast<unsigned char *>(fp->_IO_write_ptr); }
void put_commit(FILE *fp, unsigned char *p) { fp->_IO_write_ptr = reinterpret_cast<char *>(p); }
const unsigned char *get_ptr(FILE *fp) { return reinterpret_cast<unsigned char *>(fp->_IO_read_ptr); }
const unsigned char *get_end(FILE *fp) { return reinterpret_cast<unsigned char *>(fp->_IO_read_end); }
void get_commit(FILE *fp, const unsigned char *p) {
    fp->_IO_read_ptr = reinterpret_cast<char *>(const_cast<unsigned char *>(p));
}
#else
std::size_t put_room(FILE *) { return 0; }
unsigned char *put_ptr(FILE *) { return nullptr; }
void put_commit(FILE *, unsigned char *) {}
const unsigned char *get_ptr(FILE *) { return nullptr; }
const unsigned char *get_end(FILE *) { return nullptr; }
void get_commit(FILE *, const unsigned char *) {}
#endif

// --------------------------------------------------------------- tables

constexpr std::uint64_t pow10_table[] = {1ULL,
                                         10ULL,
                                         100ULL,
                                         1000ULL,
                                         10000ULL,
                                         100000ULL,
                                         1000000ULL,
                                         10000000ULL,
                                         100000000ULL,
                                         1000000000ULL,
                                         10000000000ULL,
                                         100000000000ULL,
                                         1000000000000ULL,
                                         10000000000000ULL,
                                         100000000000000ULL,
                                         1000000000000000ULL};

// Three base-13 digits of a value below 13^3 as nibbles, the least
// significant at the top; a character (0 to 168) as its two digits, the
// more significant first; the value of a stored byte whose halves are both
// digits (the first the less significant), else 255.
struct DigitTables {
    std::uint16_t three[2197];
    unsigned char chars[169];
    unsigned char value[256];
    constexpr DigitTables() : three(), chars(), value() {
        for (unsigned v = 0; v < 2197; ++v)
            three[v] = static_cast<std::uint16_t>((v % 13) << 8 | (v / 13 % 13) << 4 | v / 169);
        for (unsigned v = 0; v < 169; ++v) chars[v] = static_cast<unsigned char>((v / 13) << 4 | v % 13);
        for (unsigned b = 0; b < 256; ++b)
            value[b] = (b >> 4) <= 12 && (b & 15) <= 12
                           ? static_cast<unsigned char>((b >> 4) + (b & 15) * 13)
                           : 255;
    }
};
constexpr DigitTables tables;

// Up to 15 nibbles, the first at the top of the n nibbles of seq.
struct Nibbles {
    std::uint64_t seq;
    unsigned n;
};

// An integer field as stored: a lead nibble when it is negative (13) or
// follows an emitted field (14), then the base-13 digits of its magnitude,
// least significant first. The nine digits a 32-bit magnitude can have come
// three a lookup; the most significant zeros, at the bottom of the nine,
// are cut by their count, so no step depends on the number of digits.
// -2147483648 has no stored form; it is written as -2147483647.
[[gnu::noinline]] Nibbles long_integer_form(std::uint32_t mag, std::uint32_t sign, bool sep) {
    const std::uint32_t q = mag / 2197, c = mag / 4826809;
    const std::uint64_t digits = std::uint64_t{tables.three[mag - q * 2197]} << 24 |
                                 std::uint64_t{tables.three[q - c * 2197]} << 12 |
                                 tables.three[c];
    const unsigned cut = static_cast<unsigned>(__builtin_ctzll(digits | std::uint64_t{1} << 32)) & ~3u;
    const unsigned with_lead = (sign & 1) | sep;
    const std::uint64_t lead = std::uint64_t{(NIB_SEP + sign) & (0u - with_lead)} << 36;
    return {(digits | lead) >> cut, kMaxDigits + with_lead - (cut >> 2)};
}

DM_INLINE Nibbles integer_form(int v, bool sep) {
    const std::uint32_t sign = static_cast<std::uint32_t>(v >> 31);
    std::uint32_t mag = (static_cast<std::uint32_t>(v) ^ sign) - sign;
    // Six digits hold every magnitude below 13^6 (4826809), which is where
    // coordinates live; longer ones take the nine-digit form.
    const std::uint32_t q = mag / 2197;
    if (__builtin_expect(q >= 2197, 0)) return long_integer_form(mag - (mag >> 31), sign, sep);
    const std::uint32_t digits = std::uint32_t{tables.three[mag - q * 2197]} << 12 | tables.three[q];
    const unsigned cut = static_cast<unsigned>(__builtin_ctz(digits | 1u << 20)) & ~3u;
    const unsigned with_lead = (sign & 1) | sep;
    const std::uint64_t lead = std::uint64_t{(NIB_SEP + sign) & (0u - with_lead)} << 24;
    return {(digits | lead) >> cut, 6 + with_lead - (cut >> 2)};
}

// The decimal digits of a value below 10^16, by comparison.
int decimal_digits(std::uint64_t v) {
    int n = 0;
    for (std::uint64_t p : pow10_table) n += v >= p;
    return n;
}

// 0.1^n in extended precision, each the one before times 0.1 as a loop of
// multiplications would give it, for every n a read real can need (the
// digits of a 32-bit fraction and the zeros before them).
struct TenthPowers {
    long double p[kMaxDigits + 1 + kMaxFractionDigits + 1];
    TenthPowers() : p() {
        long double scale = 1.0L;
        for (long double &x : p) {
            x = scale;
            scale *= 0.1L;
        }
    }
};
const TenthPowers tenths;

// round(f * 10^m) for 0 <= f < 1, rounded as the fixed-notation printer
// rounds (to nearest on the exact binary value, ties to even), so the digits
// are those that "%.<m>f" shows after the point.
std::uint64_t fraction_digits(double f, int m) {
    if (!(f > 0)) return 0;
    int e;
    double mant = std::frexp(f, &e);  // f = mant * 2^e, e <= 0
    auto bits = static_cast<std::uint64_t>(std::ldexp(mant, 53));
    int shift = 53 - e;  // f = bits / 2^shift
    // bits * 10^m < 2^103: below one half of 2^shift, it rounds to 0.
    if (shift >= 104) return 0;
    unsigned __int128 p = static_cast<unsigned __int128>(bits) * pow10_table[m];
    unsigned __int128 q = p >> shift;
    unsigned __int128 r = p - (q << shift);
    unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
    if (r > half || (r == half && (q & 1))) ++q;
    return static_cast<std::uint64_t>(q);
}

// A new-release real as stored: the integer part (negative_zero: a value
// between -1 and 0 keeps its sign on a negative zero, nibbles 13 0), the
// fraction digits as an integer b, and the zeros between the point and b.
struct RealParts {
    int ipart;
    bool negative_zero;
    std::uint32_t b;
    int zeros;
};

// 15 significant digits in all, the arithmetic in extended precision.
RealParts split_real(double x) {
    const long double xl = x;
    const int sign = x > 0 ? 1 : -1;
    int m = 15;
    for (long double a = std::fabs(xl); a > 0.999999999999999L; a *= 0.1L) --m;
    // The small relative nudge makes 2.9999999999999996 give 3.
    auto ipart = static_cast<long long>(xl + xl * 5e-16L);
    double f = x > 0 ? static_cast<double>(xl - ipart) : static_cast<double>(ipart - xl);

    std::uint64_t shown = fraction_digits(f, m);
    int zrun = 0;
    std::uint32_t b = 0;
    if (shown >= pow10_table[m]) {
        // The fraction shows as 1.000...: it belongs to the integer part.
        ipart += sign;
    } else if (shown > 0) {
        zrun = m - decimal_digits(shown);
        int k = m;  // position of the last non-zero decimal
        for (; shown % 10 == 0; shown /= 10) --k;
        long double p = static_cast<long double>(pow10_table[k]);
        long double bl = f * p + 0.5L;
        int j = k;
        while (bl >= 2147483648.0L) {  // drop the last digit until B fits
            p *= 0.1L;
            --j;
            bl = f * p + 0.5L;
        }
        b = static_cast<std::uint32_t>(bl);
        // Rounding carried into the zero run: one zero fewer keeps the
        // value; with no zeros left the fraction is one.
        if (b >= pow10_table[j - zrun]) {
            if (zrun > 0) {
                --zrun;
            } else {
                ipart += sign;
                b = 0;
            }
        }
    }
    return {static_cast<int>(ipart), b != 0 && ipart == 0 && x < 0, b, b != 0 ? zrun : 0};
}

// ------------------------------------------------------------- writing

// Where the bytes of a record go: the room left in the file's buffer, or a
// buffer of the caller's that is written with one call.
constexpr std::size_t kLocal = 512;
struct Area {
    unsigned char *buf;
    std::size_t cap;
    bool direct;
};

DM_INLINE Area acquire(FILE *fp, unsigned char *local) {
    std::size_t room = put_room(fp);
    if (room >= 128) return {put_ptr(fp), room, true};
    return {local, kLocal, false};
}

// Hands the first len bytes of the area over to the file.
void hand_over(FILE *fp, const Area &area, std::size_t len) {
    if (area.direct)
        put_commit(fp, area.buf + len);
    else if (len)
        fwrite_unlocked(area.buf, 1, len, fp);
}

[[gnu::noinline]] Area hand_over_and_acquire(FILE *fp, Area area, std::size_t len,
                                             unsigned char *local) {
    hand_over(fp, area, len);
    return acquire(fp, local);
}

// The index of the last of n values that is not zero, -1 for none.
// Unrolled, so that a constant n reads every value from its place.
template <class Value>
DM_INLINE int last_non_zero(Value value, int n) {
#pragma GCC unroll 12
    for (int i = n - 1; i >= 0; --i)
        if (value(i)) return i;
    return -1;
}

// One record being written. Each append stores eight bytes at the current
// byte, the pending half byte in its top nibble; the bytes past the record
// are overwritten by what follows. Every record starts on a byte boundary,
// so nothing outlives the call.
class Packer {
public:
    // local: the caller's buffer of kLocal bytes. It lives outside the
    // object, so that the object never escapes and its state stays in
    // registers.
    Packer(FILE *fp, unsigned char *local) : fp_(fp), local_(local), area_(acquire(fp, local)) {}

    DM_INLINE void d(int v) {
        if (v == 0) {
            ++zeros_;
            return;
        }
        if (zeros_) flush_zeros();
        reserve(6);
        Nibbles f = integer_form(v, sep_);
        put(f.seq, f.n);
        sep_ = true;
    }

    // A run of n D fields, v(i) the value of field i: the zeros after the
    // last non-zero value are deferred, every other value is emitted at once.
    template <class Value>
    DM_INLINE void d_run(Value v, int n) {
        const int last = last_non_zero(v, n);
        if (last < 0) {
            zeros_ += n;
            return;
        }
        if (zeros_) flush_zeros();
        reserve(5 * static_cast<std::size_t>(last) + 6);
        Nibbles f = integer_form(v(0), sep_);
        int i = 1;
        // Two fields an append: the forms of values below 13^6 take at most
        // seven nibbles each.
        for (; i < last; i += 2) {
            put2(f, integer_form(v(i), true));
            f = integer_form(v(i + 1), true);
        }
        if (i == last) {
            put2(f, integer_form(v(i), true));
        } else {
            put(f.seq, f.n);
        }
        sep_ = true;
        zeros_ = n - 1 - last;
    }

    // W: the integer form padded in front to exactly 32 nibbles.
    DM_INLINE void w(int v) {
        flush_zeros();
        reserve(17);
        Nibbles f = integer_form(v, sep_);
        int pad = 32 - f.n;
        for (; pad > 15; pad -= 15) put(0xEEEEEEEEEEEEEEEull, 15);
        if (pad) put(0xEEEEEEEEEEEEEEEull >> (4 * (15 - pad)), pad);
        put(f.seq, f.n);
        sep_ = true;
    }

    // S and A: two base-13 digits per character, its unsigned byte value.
    // Two digits hold 0 to 168; the bytes 169 to 255 have no stored form
    // and are written as '_'.
    DM_INLINE void text(const char *s, std::size_t n) {
        flush_zeros();
        reserve(1);
        if (sep_) put(NIB_SEP, 1);
        sep_ = true;
        while (n > 0) {
            std::size_t k = n < 7 ? n : 7;
            reserve(k);
            std::uint64_t seq = 0;
            for (std::size_t i = 0; i < k; ++i) {
                unsigned c = static_cast<unsigned char>(s[i]);
                seq = seq << 8 | tables.chars[c > 168 ? '_' : c];
            }
            put(seq, static_cast<int>(2 * k));
            s += k;
            n -= k;
        }
    }

    // C: the raw nibbles of the byte; the next field has no separator.
    DM_INLINE void chr(int c) {
        flush_zeros();
        reserve(2);
        if (sep_) put(NIB_SEP, 1);
        sep_ = false;
        put(static_cast<unsigned>(c) & 0xFFu, 2);
    }

    // F: false when the value is out of range (or not a number).
    DM_INLINE bool real(double x) {
        if (_dmNewRelease) {
            if (!(x >= -2147483647.0 && x <= 2147483647.0)) return false;
            if (x == 0) {
                zeros_ += 2;
                return true;
            }
            RealParts r = split_real(x);
            if (r.negative_zero) {
                flush_zeros();
                reserve(1);
                put(NIB_MINUS << 4, 2);
                sep_ = true;
            } else {
                d(r.ipart);
            }
            d(static_cast<int>(r.b));
            if (r.zeros > 0) {
                reserve(8);
                for (int z = r.zeros; z > 0; z -= 15) put(0, z < 15 ? z : 15);
            }
            return true;
        }
        if (!(x >= -2097151.0 && x <= 2097151.0)) return false;
        if (x == 0) {
            ++zeros_;
            return true;
        }
        long double t = static_cast<long double>(x) * 1000.0L + (x > 0 ? 0.5L : -0.5L);
        d(static_cast<int>(t));
        return true;
    }

    DM_INLINE int finish() {
        // The end nibble, after a padding 14 when no half byte is pending;
        // without a branch, as the record's length decides.
        reserve(1);
        put((NIB_SEP << 4 | NIB_END) & (0xFFu >> (4 * half_)), 2 - half_);
        hand_over(fp_, area_, len_);
        return ferror_unlocked(fp_) ? -1 : 0;
    }

    // After a failure: the whole bytes go out, a pending half byte is dropped.
    DM_INLINE void abandon() { hand_over(fp_, area_, len_); }

    // Before the hook is called in the middle of a record: what the hook
    // writes to the file must come before the record, as the record is
    // still to be handed over.
    DM_INLINE void keep_aside() {
        if (!area_.direct) return;
        if (len_ + 16 > kLocal) {
            // Too long to keep aside: its whole bytes go out first.
            area_ = hand_over_and_acquire(fp_, area_, len_, local_);
            len_ = 0;
            if (!area_.direct) return;
        }
        std::memcpy(local_, area_.buf, len_);
        area_ = {local_, kLocal, false};
    }

private:
    // Room for `bytes` more bytes and the eight-byte store past them.
    DM_INLINE void reserve(std::size_t bytes) {
        if (area_.cap - len_ < bytes + 8) {
            area_ = hand_over_and_acquire(fp_, area_, len_, local_);
            len_ = 0;
        }
    }

    // Appends n (1 to 15) nibbles, the first at the top of seq.
    DM_INLINE void put(std::uint64_t seq, unsigned n) {
        const unsigned total = n + half_;
        std::uint64_t word = __builtin_bswap64(pend_ | seq << (64 - 4 * total));
        std::memcpy(area_.buf + len_, &word, 8);
        len_ += total >> 1;
        half_ = total & 1;
        pend_ = seq << 60 & (0 - std::uint64_t{half_});
    }

    // Appends two forms, in one step where they fit.
    DM_INLINE void put2(Nibbles a, Nibbles b) {
        if (__builtin_expect(a.n + b.n <= 15, 1)) {
            put(a.seq << (4 * b.n) | b.seq, a.n + b.n);
        } else {
            put(a.seq, a.n);
            put(b.seq, b.n);
        }
    }

    DM_INLINE void flush_zeros() {
        if (zeros_ && !sep_) {
            reserve(1);
            put(0, 1);
            sep_ = true;
            --zeros_;
        }
        while (zeros_) {
            int k = zeros_ < 7 ? zeros_ : 7;
            reserve(static_cast<std::size_t>(k));
            put(0xE0E0E0E0E0E0E0ull & ((std::uint64_t{1} << (8 * k)) - 1), 2 * k);
            zeros_ -= k;
        }
    }

    FILE *fp_;
    unsigned char *local_;
    Area area_;
    std::size_t len_ = 0;  // whole bytes of the record in the area
    unsigned half_ = 0;       // 1 when a half byte is pending
    std::uint64_t pend_ = 0;  // the pending nibble, at the top
    bool sep_ = false;     // a field has been emitted in this record
    int zeros_ = 0;        // deferred zero fields
};

// ------------------------------------------------------------- reading

// The nibbles of the bytes from base, one per byte, and a bit per nibble
// that is not a digit (13, 14 or 15): where the fields of a run of D
// letters begin and end. 16 bytes a step, so 128 nibbles are at hand after
// four.
struct NibbleWindow {
    unsigned char nib[128 + 8];

    // The nibbles of step k (32 * k to 32 * k + 31) and their stop bits.
    // PadAsDigit: a byte 14 15 (the padding before the end, or a last
    // field that is empty) reads as a digit 0 and the end. Where no field
    // of another letter follows, the values are the same, and padded and
    // unpadded records take the same steps.
    template <bool PadAsDigit = false>
    DM_INLINE std::uint32_t expand(const unsigned char *base, int k) {
#if defined(__SSE2__)
        const __m128i low = _mm_set1_epi8(0x0F), digit_max = _mm_set1_epi8(12);
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(base + 16 * k));
        __m128i hi = _mm_and_si128(_mm_srli_epi16(v, 4), low);
        const __m128i lo = _mm_and_si128(v, low);
        if (PadAsDigit)
            hi = _mm_andnot_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xEF))), hi);
        const __m128i a = _mm_unpacklo_epi8(hi, lo), b = _mm_unpackhi_epi8(hi, lo);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(nib + 32 * k), a);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(nib + 32 * k + 16), b);
        return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpgt_epi8(a, digit_max))) |
               static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpgt_epi8(b, digit_max))) << 16;
#else
        std::uint32_t mask = 0;
        for (int i = 0; i < 32; ++i) {
            const unsigned byte = base[16 * k + i / 2];
            const unsigned n = i & 1 ? byte & 15 : PadAsDigit && byte == 0xEF ? 0 : byte >> 4;
            nib[32 * k + i] = static_cast<unsigned char>(n);
            mask |= std::uint32_t{n > 12} << i;
        }
        return mask;
#endif
    }
};

// The value of the k (at most 8) digits of a window from nibble s, the
// first the least significant, summed in pairs and quadruples in the lanes
// of one word.
constexpr std::uint64_t digit_keep[9] = {0,
                                         0xFF,
                                         0xFFFF,
                                         0xFFFFFF,
                                         0xFFFFFFFF,
                                         0xFFFFFFFFFF,
                                         0xFFFFFFFFFFFF,
                                         0xFFFFFFFFFFFFFF,
                                         ~std::uint64_t{0}};

DM_INLINE std::uint64_t digit_bytes(const NibbleWindow &win, std::ptrdiff_t s, unsigned k) {
    std::uint64_t x;
    std::memcpy(&x, win.nib + s, 8);
    return x & digit_keep[k];
}

DM_INLINE std::uint32_t digits_value(const NibbleWindow &win, std::ptrdiff_t s, unsigned k) {
    std::uint64_t x = digit_bytes(win, s, k);
    x = (x & 0x00FF00FF00FF00FFull) + (x >> 8 & 0x00FF00FF00FF00FFull) * 13;
    x = (x & 0x0000FFFF0000FFFFull) + (x >> 16 & 0x0000FFFF0000FFFFull) * 169;
    return static_cast<std::uint32_t>(x) + static_cast<std::uint32_t>(x >> 32) * 28561u;
}

// The same for two fields at once, one in each half of a vector.
DM_INLINE void digits_values(const NibbleWindow &win, std::ptrdiff_t s0, unsigned k0,
                             std::ptrdiff_t s1, unsigned k1, std::uint32_t *v0, std::uint32_t *v1) {
#if defined(__SSE2__)
    __m128i x = _mm_set_epi64x(static_cast<long long>(digit_bytes(win, s1, k1)),
                               static_cast<long long>(digit_bytes(win, s0, k0)));
    // Pairs in 16-bit lanes, quadruples in 32-bit lanes, octets in 64-bit.
    // The factor 13 is hidden from the compiler, which would otherwise
    // multiply by shifts and adds: more instructions than the one multiply.
    __m128i thirteen = _mm_set1_epi16(13);
#if defined(__GNUC__)
    __asm__("" : "+x"(thirteen));
#endif
    x = _mm_add_epi16(_mm_and_si128(x, _mm_set1_epi16(0x00FF)),
                      _mm_mullo_epi16(_mm_srli_epi16(x, 8), thirteen));
    x = _mm_madd_epi16(x, _mm_set1_epi32(169 << 16 | 1));
    x = _mm_add_epi64(_mm_and_si128(x, _mm_set1_epi64x(0xFFFFFFFF)),
                      _mm_mul_epu32(_mm_srli_epi64(x, 32), _mm_set1_epi32(28561)));
    *v0 = static_cast<std::uint32_t>(_mm_cvtsi128_si32(x));
    *v1 = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(x, 8)));
#else
    *v0 = digits_value(win, s0, k0);
    *v1 = digits_value(win, s1, k1);
#endif
}

// The bytes a run of D fields is read from at once: each field takes at
// most one lead and nine digits, so kRun fit into 128 nibbles with the
// nibble after them and the eight read past it.
constexpr std::size_t kRunBytes = 64;

// The state of a reader that a run of D fields moves on.
struct RunState {
    const unsigned char *p, *end;
    int byte;
    unsigned cur;
    bool low_pending, field_read;
};

// One record being read. The reader holds the current nibble; a byte read
// at the end of the file is -1, whose halves read as 15.
class Unpacker {
public:
    explicit Unpacker(FILE *fp) : fp_(fp), p_(get_ptr(fp)), end_(get_end(fp)) { read_byte(); }

    // The file's read position is set to what this reader has consumed;
    // before the hook is called and at the end.
    DM_INLINE void sync() const { get_commit(fp_, p_); }
    DM_INLINE void resume() {
        p_ = get_ptr(fp_);
        end_ = get_end(fp_);
    }

    bool at_end() const { return saw_eof_ && feof_unlocked(fp_); }
    // A field was longer than the longest form of its type.
    bool bad() const { return bad_; }
    // Either of the two, or a failed read: the letter loop looks closer.
    bool troubled() const { return bad_ | saw_eof_; }

    DM_INLINE int integer(bool w) {
        if (cur_ == NIB_END) return 0;
        if (w) {
            // Padding comes two nibbles a byte, and the bytes of it that
            // follow in the buffer are counted eight at a time, never past
            // the longest padding.
            int pad = 0;
            while (cur_ == NIB_SEP) {
                if (low_pending_ && byte_ == 0xEE) {
                    pad += 2;
                    int room = (kMaxPadding - pad) / 2;
                    if (room > 0 && end_ - p_ >= 8) {
                        std::uint64_t x;
                        std::memcpy(&x, p_, 8);
                        x ^= 0xEEEEEEEEEEEEEEEEull;
                        int k = x ? __builtin_ctzll(x) / 8 : 8;
                        k = k < room ? k : room;
                        pad += 2 * k;
                        p_ += k;
                    }
                    read_byte();
                } else {
                    ++pad;
                    next();
                }
                if (pad > kMaxPadding) return fail();
            }
        }
        bool negative;
        return read_int<false>(!w, &negative, nullptr, kMaxDigits);
    }

    // n (at most kRun) D fields from the file's buffer in one pass, as the
    // field-by-field rule reads them, into *target(0) to *target(n - 1):
    // false when the buffer holds too few bytes or a field has nine digits
    // or more (the field-by-field reader then reads or reports it, and
    // stores every target again). After the first field every field starts
    // at the non-digit that ended the one before, so the stops are taken in
    // turn.
    // WholeRecord: the run ends the record's letters (a record of D fields
    // alone), so that its padding may read as a digit.
    template <bool WholeRecord = false, class Target>
    DM_INLINE bool d_run(Target target, int n) {
        if (saw_eof_ || end_ - p_ + 1 < static_cast<std::ptrdiff_t>(kRunBytes)) return false;
        const unsigned char *base = p_ - 1;
        NibbleWindow win;
        // Nibble positions are machine words, so indexing needs no widening.
        std::ptrdiff_t i = low_pending_ ? 0 : 1;
        // The first field: a lead 13 or the separator after a field already
        // read is passed over; else its digits start at once.
        unsigned c = cur_;
        std::ptrdiff_t s = i + (c == NIB_MINUS || field_read_);
        // The next 32 nibbles are expanded when a field ends in them.
        std::uint32_t stops = win.expand<WholeRecord>(base, 0) >> s << s;
        int step = 0;
        std::ptrdiff_t offset = 0;
        // The end of the field from s, false where the pass leaves it alone.
        const auto field_end = [&](std::ptrdiff_t &t) {
            while (!stops) {
                if (++step == 4) return false;
                offset = 32 * step;
                stops = win.expand<WholeRecord>(base, step);
            }
            t = offset + __builtin_ctz(stops);
            stops &= stops - 1;
            return static_cast<unsigned>(t - s) <= kMaxDigits - 1;
        };
        // All ones when the next field is negative. A field ends at 13, 14
        // or 15, of which only 13 is below 14.
        std::uint32_t minus = 0u - (c == NIB_MINUS);
        const auto sign_after = [](unsigned stop) {
            return static_cast<std::uint32_t>((static_cast<int>(stop) - int{NIB_SEP}) >> 31);
        };
        int j = 0;
        while (j < n && c != NIB_END) {
            std::ptrdiff_t t0;
            if (!field_end(t0)) return false;
            const std::ptrdiff_t s0 = s;
            const std::uint32_t m0 = minus;
            c = win.nib[t0];
            minus = sign_after(c);
            i = t0;
            s = t0 + 1;
            if (j + 1 < n && c != NIB_END) {
                // Two fields, their values in the halves of one vector.
                std::ptrdiff_t t1;
                if (!field_end(t1)) return false;
                const std::uint32_t m1 = minus;
                std::uint32_t v0, v1;
                digits_values(win, s0, static_cast<unsigned>(t0 - s0), s,
                              static_cast<unsigned>(t1 - s), &v0, &v1);
                *target(j) = static_cast<int>((v0 ^ m0) - m0);
                *target(j + 1) = static_cast<int>((v1 ^ m1) - m1);
                c = win.nib[t1];
                minus = sign_after(c);
                i = t1;
                s = t1 + 1;
                j += 2;
            } else {
                const std::uint32_t v = digits_value(win, s0, static_cast<unsigned>(t0 - s0));
                *target(j) = static_cast<int>((v ^ m0) - m0);
                ++j;
            }
        }
        if (j > 0) field_read_ = true;
        for (; j < n; ++j) *target(j) = 0;
        byte_ = base[i >> 1];
        cur_ = c;
        low_pending_ = !(i & 1);
        p_ = base + (i >> 1) + 1;
        return true;
    }

    // The same for the targets of a letter walk, out of line: the walk
    // reads every other letter too, and its state keeps its registers.
    DM_INLINE bool d_run_apart(int *const *targets, int n) {
        if (saw_eof_) return false;
        RunState st{p_, end_, byte_, cur_, low_pending_, field_read_};
        if (!run_apart(st, targets, n)) return false;
        p_ = st.p;
        byte_ = st.byte;
        cur_ = st.cur;
        low_pending_ = st.low_pending;
        field_read_ = st.field_read;
        return true;
    }

    DM_INLINE double real() {
        if (cur_ == NIB_END) return 0.0;
        bool negative;
        int ipart = read_int<false>(true, &negative, nullptr, kMaxDigits);
        if (!_dmNewRelease) return static_cast<double>(ipart / 1000.0L);
        if (cur_ == NIB_END || bad_) return ipart;
        bool bneg;
        int zrun = 0;
        int b = read_int<true>(true, &bneg, &zrun, kMaxFractionDigits);
        int d = b > 0 ? decimal_digits(static_cast<std::uint64_t>(b)) : 0;
        const long double scale = tenths.p[d + zrun];
        long double frac = static_cast<long double>(b) * scale;
        return static_cast<double>(ipart + (negative ? -frac : frac));
    }

    // A stored text longer than the buffer is cut; its nibbles are still
    // read. A character is the two nibbles from a digit on, whatever the
    // second is; one byte is read per character.
    // whole: the buffer has size bytes (not only room for the longest
    // name), so the characters may be taken a word at a time.
    DM_INLINE void text(char *buf, std::size_t size, bool whole) {
        std::size_t n = 0, stored = 0;
        if (cur_ != NIB_END) {
            if (field_read_) next();
            field_read_ = true;
            if (whole && cur_ <= 12 && !saw_eof_) text_words(buf, size, n, stored);
            if (low_pending_) {  // a character per stored byte
                while (cur_ <= 12) {
                    if (++stored > kMaxTextChars) {
                        fail();
                        break;
                    }
                    char c = static_cast<char>(cur_ * 13 + (static_cast<unsigned>(byte_) & 15u));
                    if (n + 1 < size) buf[n++] = c;
                    read_byte();
                }
            } else {  // each character across two bytes
                while (cur_ <= 12) {
                    if (++stored > kMaxTextChars) {
                        fail();
                        break;
                    }
                    unsigned hi = cur_;
                    read_byte();
                    char c = static_cast<char>(hi * 13 + cur_);
                    if (n + 1 < size) buf[n++] = c;
                    cur_ = static_cast<unsigned>(byte_) & 15u;
                    low_pending_ = false;
                }
            }
        }
        if (size > 0) buf[n] = '\0';
    }

    DM_INLINE char chr() {
        if (field_read_) next();
        field_read_ = false;
        unsigned hi = cur_;
        next();
        unsigned lo = cur_;
        next();
        return static_cast<char>(hi << 4 | lo);
    }

private:
    explicit Unpacker(const RunState &st)
        : fp_(nullptr), p_(st.p), end_(st.end), byte_(st.byte), cur_(st.cur),
          low_pending_(st.low_pending), field_read_(st.field_read) {}

    [[gnu::noinline]] static bool run_apart(RunState &st, int *const *targets, int n) {
        Unpacker rec(st);
        if (!rec.d_run([targets](int i) { return targets[i]; }, n)) return false;
        st = {rec.p_, rec.end_, rec.byte_, rec.cur_, rec.low_pending_, rec.field_read_};
        return true;
    }

    int fail() {
        bad_ = true;
        return 0;
    }

    DM_INLINE void next() {
        if (low_pending_) {
            cur_ = static_cast<unsigned>(byte_) & 15u;
            low_pending_ = false;
        } else {
            read_byte();
        }
    }

    DM_INLINE void read_byte() {
        if (p_ < end_) {
            byte_ = *p_++;
        } else {
            Refill r = refill(fp_, p_);
            byte_ = r.byte;
            p_ = r.p;
            end_ = r.end;
            if (byte_ == EOF) saw_eof_ = true;
        }
        cur_ = (static_cast<unsigned>(byte_) >> 4) & 15u;
        low_pending_ = true;
    }

    // The buffer is used up at p: the next byte through stdio, which fills
    // it, and the unread bytes after that one. Not a member, so that the
    // reader's state never leaves its registers.
    struct Refill {
        int byte;
        const unsigned char *p, *end;
    };
    [[gnu::noinline]] static Refill refill(FILE *fp, const unsigned char *p) {
        get_commit(fp, p);
        int c = getc_unlocked(fp);
        return {c, get_ptr(fp), get_end(fp)};
    }

    // The integer at the current nibble: a lead 13 makes it negative, else
    // the separator is skipped once a field has been read. Digits come least
    // significant first; zrun is the run of 0 digits at the most significant
    // end. More digits than limit make the field bad; below that, digits
    // that a 32-bit value cannot hold wrap.
    template <bool CountZeros>
    DM_INLINE int read_int(bool skip_separator, bool *negative, int *zrun, int limit) {
        *negative = false;
        if (cur_ == NIB_MINUS) {
            *negative = true;
            next();
        } else if (skip_separator && field_read_) {
            next();
        }
        field_read_ = true;
        if (!CountZeros && limit == kMaxDigits && !saw_eof_ && end_ - p_ >= 7 && four_digits()) {
            // The digits of the buffer's next eight bytes at once; shorter
            // integers cost less digit pair by digit pair.
            std::uint32_t v;
            if (swar_digits(&v)) return static_cast<int>(*negative ? 0u - v : v);
        }
        std::uint32_t v = 0, weight = 1;
        int run = 0, digits = 0;
        if (!low_pending_ && cur_ <= 12) {  // a digit in a low half: alone
            v = cur_;
            weight = 13;
            run = cur_ ? 0 : 1;
            digits = 1;
            read_byte();
        }
        // Here the current nibble is a high half: two digits per byte.
        if (cur_ <= 12) {
            for (unsigned pair; (pair = tables.value[byte_ & 0xFF]) != 255;) {
                if ((digits += 2) > limit) return fail();
                v += pair * weight;
                weight *= 169;
                if (CountZeros) run = pair >= 13 ? 0 : pair ? 1 : run + 2;
                read_byte();
            }
            if (cur_ <= 12) {  // a last digit before a non-digit low half
                if (++digits > limit) return fail();
                v += cur_ * weight;
                if (CountZeros) run = cur_ ? 0 : run + 1;
                cur_ = static_cast<unsigned>(byte_) & 15u;
                low_pending_ = false;
            }
        }
        if (CountZeros) *zrun = run;
        return static_cast<int>(*negative ? 0u - v : v);
    }

    // The characters of a text from the current nibble, a word of the
    // buffer at a time, while the buffer holds the word and the byte after
    // it (which becomes the current one) and the caller's buffer room for
    // eight more characters and the terminator; the byte loops of text go
    // on from where this stops. From a low half, a character takes the next
    // byte's high half, so a word gives seven.
    DM_INLINE void text_words(char *buf, std::size_t size, std::size_t &n, std::size_t &stored) {
        const unsigned char *p = p_ - 1;  // the current byte
        const bool odd = !low_pending_;
        const std::size_t per = odd ? 7 : 8;
        while (end_ - p > 8 && size - n >= 9 && stored < kMaxTextChars) {
            std::uint64_t x;
            std::memcpy(&x, p, 8);
            if (odd) x = __builtin_bswap64(__builtin_bswap64(x) << 4);
            const std::uint64_t hi = x >> 4 & 0x0F0F0F0F0F0F0F0Full, lo = x & 0x0F0F0F0F0F0F0F0Full;
            // Bit 4 of every byte whose first nibble is no digit.
            const std::uint64_t stop = (hi + 0x0303030303030303ull) & 0x1010101010101010ull;
            std::size_t k = stop ? static_cast<std::size_t>(__builtin_ctzll(stop)) >> 3 : 8;
            if (k > per) k = per;
            // The characters go in; the caller's bytes after them stay.
            const std::uint64_t keep = k == 8 ? 0 : ~std::uint64_t{0} << (8 * k);
            std::uint64_t old;
            std::memcpy(&old, buf + n, 8);
            const std::uint64_t merged = ((hi * 13 + lo) & ~keep) | (old & keep);
            std::memcpy(buf + n, &merged, 8);
            n += k;
            stored += k;
            p += k;
            if (k < per) break;
        }
        byte_ = *p;
        p_ = p + 1;
        cur_ = odd ? static_cast<unsigned>(byte_) & 15u : static_cast<unsigned>(byte_) >> 4;
    }

    // The current nibble and the three after it are digits; the buffer
    // holds the two bytes after the current one.
    DM_INLINE bool four_digits() const {
        if (low_pending_) return (tables.value[byte_ & 0xFF] & tables.value[p_[0]]) != 255;
        return cur_ <= 12 && tables.value[p_[0]] != 255 && (p_[1] >> 4) <= 12;
    }

    // The digits from the current nibble as a 32-bit value, from the
    // sixteen nibbles of the eight bytes at the current byte, which the
    // buffer holds: false, with nothing consumed, for more than nine. The
    // first digit is the least significant; the digits are summed in pairs,
    // quadruples and octets in the lanes of one word.
    DM_INLINE bool swar_digits(std::uint32_t *value) {
        const unsigned char *q = p_ - 1;  // the current byte
        std::uint64_t x;
        std::memcpy(&x, q, 8);
        const unsigned first = low_pending_ ? 0 : 1;  // nibble of q the digits start at
        x = __builtin_bswap64(x) << (4 * first);
        // Bit 3 of every nibble from 13 up, and of the last one, which may
        // be one shifted in.
        const std::uint64_t stop =
            (x & ((x & 0x7777777777777777ull) + 0x3333333333333333ull) & 0x8888888888888888ull) | 8;
        const unsigned k = static_cast<unsigned>(__builtin_clzll(stop)) >> 2;
        if (k > kMaxDigits) return false;
        x &= ~(~std::uint64_t{0} >> (4 * k));
        x = (x >> 4 & 0x0F0F0F0F0F0F0F0Full) + (x & 0x0F0F0F0F0F0F0F0Full) * 13;
        x = (x >> 8 & 0x00FF00FF00FF00FFull) + (x & 0x00FF00FF00FF00FFull) * 169;
        x = (x >> 16 & 0x0000FFFF0000FFFFull) + (x & 0x0000FFFF0000FFFFull) * 28561;
        *value = static_cast<std::uint32_t>(x >> 32) + static_cast<std::uint32_t>(x) * 815730721u;
        // The nibble after the digits becomes the current one.
        const unsigned at = first + k;
        byte_ = q[at >> 1];
        p_ = q + (at >> 1) + 1;
        low_pending_ = !(at & 1);
        cur_ = at & 1 ? static_cast<unsigned>(byte_) & 15u : static_cast<unsigned>(byte_) >> 4;
        return true;
    }

    FILE *fp_;
    const unsigned char *p_, *end_;  // the unread bytes of the file's buffer
    int byte_ = 0;
    unsigned cur_ = NIB_END;
    bool low_pending_ = false;
    bool saw_eof_ = false;
    bool field_read_ = false;
    bool bad_ = false;
};


// Where the values of a record come from and where read fields go: the
// variable arguments of _dmPack/_dmUnpack/_dmUnpackN, or a field table.
struct TextArg {
    const char *s;
    std::size_t size;  // bound of the buffer
};

struct VaValues {
    va_list ap;
    int integer() { return va_arg(ap, int); }
    // The next n integers, as take(value) sees them through value(i).
    template <class Take>
    DM_INLINE void integers(int n, Take take) {
        int v[kRun];
        for (int i = 0; i < n; ++i) v[i] = integer();
        take([&v](int i) { return v[i]; });
    }
    double real() { return va_arg(ap, double); }
    int character() { return va_arg(ap, int); }
    TextArg text() {
        const char *s = va_arg(ap, const char *);
        return {s ? s : "", SIZE_MAX};
    }
};

struct TableValues {
    const _DmField *f;
    int integer() { return *static_cast<const int *>((f++)->addr); }
    template <class Take>
    DM_INLINE void integers(int n, Take take) {
        take([at = f](int i) { return *static_cast<const int *>(at[i].addr); });
        f += n;
    }
    double real() { return *static_cast<const double *>((f++)->addr); }
    int character() { return *static_cast<const char *>((f++)->addr); }
    TextArg text() {
        const _DmField &t = *f++;
        if (t.size == DM_ATTRIBUTE) {
            const char *s = *static_cast<char *const *>(t.addr);
            return {s ? s : "", SIZE_MAX};
        }
        return t.addr ? TextArg{static_cast<const char *>(t.addr), t.size} : TextArg{"", 0};
    }
};

// Targets whose text buffers have the sizes given (kWholeBuffers), or the
// unsized buffers of _dmUnpack, which hold a name; their bytes after the
// text are never touched.
template <bool Sized>
struct VaTargets {
    static constexpr bool kWholeBuffers = Sized;
    va_list ap;
    int *integer() { return va_arg(ap, int *); }
    double *real() { return va_arg(ap, double *); }
    char *character() { return va_arg(ap, char *); }
    _DmText text() {
        if constexpr (Sized)
            return va_arg(ap, _DmText);
        else
            return {va_arg(ap, char *), DM_MAXNAME + 1};
    }
};

struct TableTargets {
    static constexpr bool kWholeBuffers = true;
    const _DmField *f;
    int *integer() { return static_cast<int *>((f++)->addr); }
    double *real() { return static_cast<double *>((f++)->addr); }
    char *character() { return static_cast<char *>((f++)->addr); }
    _DmText text() {
        const _DmField &t = *f++;
        if (t.size == DM_ATTRIBUTE) return _dmText(_dmAttributeBuffer);
        return {static_cast<char *>(t.addr), t.size};
    }
};

// The count of a format's letters when they are D letters alone, at most
// kRun, else -1, as _dmIntLetterCount counts them: sixteen bytes at a time
// where they lie in the format's page (those after its end are read, but
// do not count; a page is never crossed, so the read cannot fault).
DM_INLINE int int_letter_count(const char *fmt) {
#if defined(__SSE2__) && !defined(__SANITIZE_ADDRESS__)
    if ((reinterpret_cast<std::uintptr_t>(fmt) & 4095) <= 4096 - 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(fmt));
        const unsigned d = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_set1_epi8('D'))));
        const unsigned z = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_setzero_si128())));
        const int n = __builtin_ctz(~d);
        return n <= kRun && (z >> n & 1) ? n : -1;
    }
#endif
    return _dmIntLetterCount(fmt);
}

// The D letters of a run from l (a 'D'), at most kRun; blanks end a run.
DM_INLINE int run_letters(const char *l) { return std::min(_dmDLetters(l), kRun); }

// A record read stops at a field too long for its type, and at the end of
// the file anywhere but before its first field (first: no field read yet).
DM_INLINE bool stopped(const Unpacker &rec, bool first) {
    return __builtin_expect(rec.troubled(), 0) && (rec.bad() || (!first && rec.at_end()));
}

// The report of a stopped record.
int stop_report(Unpacker &rec) {
    rec.sync();
    if (rec.bad()) {
        _dmReadFailed = true;
        return _dmFail(DM_ERR_READ, "_dmUnpack: field too long");
    }
    return _dmFail(DM_ERR_READ, "premature End Of File");
}

template <class Target>
DM_INLINE bool read_d_fields_one_by_one(Unpacker &rec, Target target, int n) {
    for (int i = 0; i < n; ++i) {
        if (i > 0 && stopped(rec, false)) return false;
        *target(i) = rec.integer(false);
    }
    return true;
}

// n (at most kRun) D fields into *target(0) to *target(n - 1) after the
// checks of the first: in one pass where the buffer holds them, else field
// by field with the checks of every letter. False when the record stopped.
template <class Target>
DM_INLINE bool read_d_fields(Unpacker &rec, Target target, int n) {
    if (n > 2 && rec.d_run<true>(target, n)) return true;
    return read_d_fields_one_by_one(rec, target, n);
}

// The same for the D letters of a letter walk, whose targets are at t.
DM_INLINE bool read_walk_d_fields(Unpacker &rec, int *const *t, int n) {
    if (n > 2 && rec.d_run_apart(t, n)) return true;
    return read_d_fields_one_by_one(rec, [t](int i) { return t[i]; }, n);
}

// ------------------------------------------------- records of integers

// An integer field after another, its lead nibble (13 or 14) at the top of
// a word, four bits per nibble: the form of integer_form, kept at the top,
// as the writer below shifts it into place anyway.
struct TopForm {
    std::uint64_t top;
    unsigned bits;
};

DM_INLINE TopForm field_form(int v) {
    const std::uint32_t sign = static_cast<std::uint32_t>(v >> 31);
    const std::uint32_t mag = (static_cast<std::uint32_t>(v) ^ sign) - sign;
    const std::uint64_t q = mag / 2197;
    if (__builtin_expect(q >= 2197, 0)) {
        Nibbles f = long_integer_form(mag - (mag >> 31), sign, true);
        return {f.seq << (64 - 4 * f.n), 4 * f.n};
    }
    const std::uint64_t top = std::uint64_t{NIB_SEP + sign} << 60 |
                              std::uint64_t{tables.three[mag - q * 2197]} << 48 |
                              std::uint64_t{tables.three[q]} << 36;
    const unsigned tz = static_cast<unsigned>(__builtin_ctzll(top | std::uint64_t{1} << 56));
    return {top, 64 - (tz & ~3u)};
}

// The first field of a record has a lead only when it is negative.
DM_INLINE TopForm first_form(int v) {
    TopForm f = field_form(v);
    const unsigned drop = v < 0 ? 0 : 4;
    return {f.top << drop, f.bits - drop};
}

// The longest record of integers, in bytes, and the eight-byte store past
// it.
constexpr std::size_t kIntRecordRoom = (kRun * (kMaxDigits + 1) + 2) / 2 + 8;

// A whole record of D fields whose last non-zero value is value(last)
// (-1: none), written at p (room for kIntRecordRoom bytes): the fields up to
// it, then the end; returns the end of its bytes. The nibbles gather at the
// top of acc, two fields at a time, and go out as one eight-byte store of
// its whole bytes; at most 15 are gathered, so that no shift reaches 64.
// The loop is unrolled up to MaxN, the most fields the record can have.
template <int MaxN = kRun, class Value>
DM_INLINE unsigned char *put_ints(unsigned char *p, Value value, int last) {
    std::uint64_t acc = 0;
    unsigned bits = 0;  // of acc in use, four per nibble
    auto append = [&](TopForm f) {
        acc |= f.top >> bits;
        bits += f.bits;
    };
    auto flush = [&] {
        const std::uint64_t word = __builtin_bswap64(acc);
        std::memcpy(p, &word, 8);
        p += bits >> 3;
        acc <<= bits & ~7u;
        bits &= 4;
    };
    if (last >= 0) append(first_form(value(0)));
    // Field i is gathered; the one after it joins it.
#pragma GCC unroll 12
    for (int i = 0; i < MaxN - 1; i += 2) {
        if (i >= last) break;
        const TopForm b = field_form(value(i + 1));
        if (__builtin_expect(bits + b.bits > 60, 0)) flush();  // after a long form only
        append(b);
        flush();
        if (i + 2 > last) break;
        append(field_form(value(i + 2)));
    }
    // The end nibble, after a padding 14 when no half byte is pending.
    append({std::uint64_t{NIB_SEP << 4 | NIB_END} << 56 << (bits & 4), 8 - (bits & 4)});
    flush();
    return p;
}

// Where the file's buffer has no room for the longest record: into a
// buffer of its own, handed over with one call.
template <int MaxN = kRun, class Value>
[[gnu::noinline]] int pack_ints_aside(FILE *fp, Value value, int last) {
    unsigned char local[kIntRecordRoom];
    fwrite_unlocked(local, 1, static_cast<std::size_t>(put_ints<MaxN>(local, value, last) - local), fp);
    return ferror_unlocked(fp) ? -1 : 0;
}

// The same record into the file's buffer.
template <int MaxN = kRun, class Value>
DM_INLINE int pack_ints(FILE *fp, Value value, int last) {
    if (__builtin_expect(put_room(fp) < kIntRecordRoom, 0)) return pack_ints_aside<MaxN>(fp, value, last);
    put_commit(fp, put_ints<MaxN>(put_ptr(fp), value, last));
    return ferror_unlocked(fp) ? -1 : 0;
}

// The same record through the vector writer where the processor has it and
// the file's buffer the room: wide(out) writes it at out and returns its
// bytes, 0 when it leaves the record to scalar().
template <class Wide, class Scalar>
DM_INLINE int pack_ints_wide(FILE *fp, Wide wide, Scalar scalar) {
    if (_dmWideVectors && __builtin_expect(put_room(fp) >= kIntRecordRoom, 1)) {
        unsigned char *out = put_ptr(fp);
        if (const int len = wide(out)) {
            put_commit(fp, out + len);
            return ferror_unlocked(fp) ? -1 : 0;
        }
    }
    return scalar();
}

// The slots of the variable arguments of _dmPack and _dmUnpack. On x86-64
// the first four are in the area where its prologue saved the
// argument registers (after those of fp and fmt) and the rest on the
// caller's stack, eight bytes each: false where the list is not as at entry.
struct VaSlots {
    const char *saved, *stack;
    // The slot of argument i.
    const char *at(int i) const { return i < 4 ? saved + 8 * i : stack + 8 * (i - 4); }
};
DM_INLINE bool va_slots(va_list ap, VaSlots *slots) {
#if defined(__x86_64__) && defined(__GNUC__) && !defined(_WIN32)
    struct Layout {
        unsigned gp_offset, fp_offset;
        const char *overflow, *saved;
    } a;
    static_assert(sizeof(Layout) == sizeof(ap[0]));
    std::memcpy(&a, ap, sizeof a);
    *slots = {a.saved + 16, a.overflow};
    return a.gp_offset == 16;
#else
    (void)ap;
    (void)slots;
    return false;
#endif
}

// n arguments of a call of _dmPack (integers) or _dmUnpack (pointers),
// each a T, copied from their slots without the checks of one va_arg per
// value. The four saved registers are copied whatever n is; v has room
// for them.
template <class T>
DM_INLINE void va_arguments(va_list ap, T *v, int n) {
    static_assert(sizeof(T) <= 8 && kRun >= 4);
    VaSlots slots;
    if (va_slots(ap, &slots)) {
        for (int i = 0; i < 4; ++i) std::memcpy(&v[i], slots.at(i), sizeof(T));
#pragma GCC unroll 8
        for (int i = 4; i < kRun; ++i) {
            if (i == n) break;
            std::memcpy(&v[i], slots.at(i), sizeof(T));
        }
        return;
    }
    for (int i = 0; i < n; ++i) v[i] = va_arg(ap, T);
}

// A record of the n int arguments of _dmPack.
[[gnu::noinline]] int pack_va_ints_scalar(FILE *fp, va_list ap, int n) {
    int v[kRun];
    va_arguments(ap, v, n);
    auto value = [&](int i) { return v[i]; };
    return pack_ints(fp, value, last_non_zero(value, n));
}

DM_INLINE int pack_va_ints(FILE *fp, va_list ap, int n) {
    VaSlots slots;
    if (!va_slots(ap, &slots)) return pack_va_ints_scalar(fp, ap, n);
    return pack_ints_wide(
        fp, [&](unsigned char *out) { return _dmPutArgumentsWide(out, slots.saved, slots.stack, n); },
        [&] { return pack_va_ints_scalar(fp, ap, n); });
}

template <class Values>
DM_INLINE int pack_record(FILE *fp, const char *fmt, Values &values) {
    unsigned char local[kLocal];
    Packer rec(fp, local);
    for (const char *l = fmt; *l; ++l) {
        if (*l == 'D') {  // by far the most frequent letter
            const int n = run_letters(l);
            values.integers(n, [&](auto value) { rec.d_run(value, n); });
            l += n - 1;
            continue;
        }
        switch (*l) {
        case 'W':
            rec.w(values.integer());
            break;
        case 'F':
            if (!rec.real(values.real())) {
                rec.abandon();
                return _dmFail(DM_ERR_WRITE, "Integer Overflow");
            }
            break;
        case 'S': {
            TextArg t = values.text();
            std::size_t n = strnlen(t.s, t.size);
            rec.text(t.s, n < static_cast<std::size_t>(_dmMaxNameLength) ? n : _dmMaxNameLength);
            break;
        }
        case 'A': {
            TextArg t = values.text();
            rec.text(t.s, strnlen(t.s, t.size));
            break;
        }
        case 'C':
            rec.chr(values.character());
            break;
        case ' ':
        case '\t':
        case '\n':
            break;
        default:
            rec.keep_aside();
            _dmFail(DM_ERR_INTERNAL, "_dmPack: bad fmt");
            break;
        }
    }
    return rec.finish();
}

// A record of n (at most kRun) D fields, as the letter walk reads it, its
// check after the last letter too.
template <class Target>
DM_INLINE int unpack_ints_scalar(FILE *fp, Target target, int n) {
    Unpacker rec(fp);
    if (rec.at_end()) {  // the normal end of a stream
        rec.sync();
        return -1;
    }
    if (!read_d_fields(rec, target, n) || stopped(rec, false)) return stop_report(rec);
    rec.sync();
    return ferror_unlocked(fp) ? -1 : n;
}

// The same record through the vector reader, where the processor has it
// and the file's buffer holds the 32 bytes it reads from the record's
// first byte: false, with nothing read, when it leaves the record to the
// scalar reader. Records of one or two fields are left to it always.
template <class Target>
DM_INLINE bool unpack_ints_wide(FILE *fp, Target target, int n, int *result) {
    const unsigned char *p = get_ptr(fp);
    if (!_dmWideVectors || n <= 2 || get_end(fp) - p < 32) return false;
    int v[16];
    int stop;
    const int used = _dmGetIntsWide(p, 0, n, v, &stop);
    if (!used) return false;
#pragma GCC unroll 12
    for (int i = 0; i < kRun; ++i) {
        if (i == n) break;
        *target(i) = v[i];
    }
    get_commit(fp, p + used);
    *result = ferror_unlocked(fp) ? -1 : n;
    return true;
}

template <class Target>
DM_INLINE int unpack_ints(FILE *fp, Target target, int n) {
    int r;
    if (unpack_ints_wide(fp, target, n, &r)) return r;
    return unpack_ints_scalar(fp, target, n);
}

template <class Targets>
DM_INLINE int unpack_record(FILE *fp, const char *fmt, Targets &targets) {
    Unpacker rec(fp);
    if (rec.at_end()) {  // the normal end of a stream
        rec.sync();
        return -1;
    }
    int count = 0;
    for (const char *l = fmt;; ++l) {
        if (stopped(rec, l == fmt)) return stop_report(rec);
        if (!*l) break;
        if (*l == 'D') {  // by far the most frequent letter
            if (l[1] != 'D' || l[2] != 'D') {
                // One or two: field by field costs less than a run.
                *targets.integer() = rec.integer(false);
                ++count;
                continue;
            }
            const int n = run_letters(l);
            int *t[kRun];
            for (int i = 0; i < n; ++i) t[i] = targets.integer();
            if (!read_walk_d_fields(rec, t, n)) return stop_report(rec);
            l += n - 1;
            count += n;
            continue;
        }
        switch (*l) {
        case 'W':
            *targets.integer() = rec.integer(true);
            ++count;
            break;
        case 'F':
            *targets.real() = rec.real();
            ++count;
            break;
        case 'S':
        case 'A': {
            _DmText t = targets.text();
            rec.text(t.buf, t.size, Targets::kWholeBuffers);
            ++count;
            break;
        }
        case 'C':
            *targets.character() = rec.chr();
            ++count;
            break;
        case ' ':
        case '\t':
        case '\n':
            break;
        default:
            rec.sync();
            _dmFail(DM_ERR_INTERNAL, "_dmUnpack: bad fmt");
            rec.resume();
            break;
        }
    }
    rec.sync();
    return ferror_unlocked(fp) ? -1 : count;
}

// The letter walk of _dmUnpack and _dmUnpackN, out of line, so that the
// record of integers keeps its registers.
template <bool Sized>
[[gnu::noinline]] int unpack_va_record(FILE *fp, const char *fmt, va_list ap) {
    VaTargets<Sized> targets;
    va_copy(targets.ap, ap);
    int r = unpack_record(fp, fmt, targets);
    va_end(targets.ap);
    return r;
}

// A record read into the variable arguments: a format of kRun or fewer D
// letters alone is read as the integer records of the tables are, without
// the walk.
template <bool Sized>
DM_INLINE int unpack_va(FILE *fp, const char *fmt, VaTargets<Sized> &targets) {
    const int n = int_letter_count(fmt);
    if (n >= 0) {
        // The vector reader stores through the pointers in their slots.
        VaSlots slots;
        int r;
        const auto slot = [&slots](int i) {
            int *t;
            std::memcpy(&t, slots.at(i), sizeof t);
            return t;
        };
        if (va_slots(targets.ap, &slots) && unpack_ints_wide(fp, slot, n, &r)) return r;
        int *t[kRun];
        va_arguments(targets.ap, t, n);
        return unpack_ints_scalar(fp, [&t](int i) { return t[i]; }, n);
    }
    return unpack_va_record<Sized>(fp, fmt, targets.ap);
}

// The letter walk of _dmPack, out of line, so that the record of integers
// keeps its registers.
[[gnu::noinline]] int pack_va_record(FILE *fp, const char *fmt, va_list ap) {
    VaValues values;
    va_copy(values.ap, ap);
    int r = pack_record(fp, fmt, values);
    va_end(values.ap);
    return r;
}

}  // namespace

// A record read stopped at a field too long for its type.
bool _dmReadFailed = false;

int _dmPack(FILE *fp, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const int n = int_letter_count(fmt);
    int r;
    if (n >= 0) {
        r = pack_va_ints(fp, ap, n);
    } else {
        r = pack_va_record(fp, fmt, ap);
    }
    va_end(ap);
    return r;
}

int _dmUnpack(FILE *fp, const char *fmt, ...) {
    VaTargets<false> targets;
    va_start(targets.ap, fmt);
    int r = unpack_va(fp, fmt, targets);
    va_end(targets.ap);
    return r;
}

int _dmUnpackN(FILE *fp, const char *fmt, ...) {
    VaTargets<true> targets;
    va_start(targets.ap, fmt);
    int r = unpack_va(fp, fmt, targets);
    va_end(targets.ap);
    return r;
}

int _dmPackInts(FILE *fp, const _DmField *fields, int n) {
    auto value = [fields](int i) { return *static_cast<const int *>(fields[i].addr); };
    return pack_ints(fp, value, last_non_zero(value, n));
}

int _dmUnpackInts(FILE *fp, const _DmField *fields, int n) {
    return unpack_ints(fp, [fields](int i) { return static_cast<int *>(fields[i].addr); }, n);
}

int _dmPackFields(FILE *fp, const char *fmt, const _DmField *fields) {
    TableValues values{fields};
    return pack_record(fp, fmt, values);
}

int _dmUnpackFields(FILE *fp, const char *fmt, const _DmField *fields) {
    TableTargets targets{fields};
    return unpack_record(fp, fmt, targets);
}

template <int A, int B>
int _dmPackIntRuns(FILE *fp, const int *a, const int *b) {
    // With the loops unrolled every field is read from its place.
    const auto value = [a, b](int i) { return i < A ? a[i] : b[i - A]; };
    return pack_ints_wide(
        fp, [a, b](unsigned char *out) { return _dmPutIntRunsWide<A, B>(out, a, b); },
        [&] { return pack_ints<A + B>(fp, value, last_non_zero(value, A + B)); });
}
template int _dmPackIntRuns<5, 4>(FILE *fp, const int *a, const int *b);
template int _dmPackIntRuns<5, 0>(FILE *fp, const int *a, const int *b);
