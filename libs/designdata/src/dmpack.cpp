// The packed record encoding of stream files: _dmPack writes one record and
// _dmUnpack reads one, as 4-bit nibbles (base-13 digits, 13 minus, 14
// separator and padding, 15 end of record). The format readers and writers
// of dmGetDesignData and dmPutDesignData call them once per record.
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstring>

#include "dmint.h"

// The steps of one record are forced inline, so that its state stays in
// registers.
#define DM_INLINE [[gnu::always_inline]] inline

namespace {

constexpr unsigned NIB_MINUS = 13;
constexpr unsigned NIB_SEP = 14;
constexpr unsigned NIB_END = 15;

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

// Two nibbles per byte of the tables: a value of 0 to 168 as two base-13
// digits, the less significant first (integers), or the more significant
// first (characters); and the value of a stored byte whose halves are both
// digits (the first the less significant), else 255.
struct DigitTables {
    unsigned char digits[169];
    unsigned char chars[169];
    unsigned char value[256];
    constexpr DigitTables() : digits(), chars(), value() {
        for (unsigned v = 0; v < 169; ++v) {
            digits[v] = static_cast<unsigned char>((v % 13) << 4 | v / 13);
            chars[v] = static_cast<unsigned char>((v / 13) << 4 | v % 13);
        }
        for (unsigned b = 0; b < 256; ++b)
            value[b] = (b >> 4) <= 12 && (b & 15) <= 12
                           ? static_cast<unsigned char>((b >> 4) + (b & 15) * 13)
                           : 255;
    }
};
constexpr DigitTables tables;

// -2147483648 has no stored form; it is written as -2147483647. Without a
// branch on the sign, which is as often one as the other.
std::uint32_t magnitude(int v) {
    std::uint32_t sign = static_cast<std::uint32_t>(v >> 31);
    std::uint32_t mag = (static_cast<std::uint32_t>(v) ^ sign) - sign;
    return mag > 2147483647u ? 2147483647u : mag;
}

// The base-13 digits of a magnitude below 13^9 as nibbles, least
// significant first: the first in the top one of the n nibbles of seq.
struct Digits {
    std::uint64_t seq;
    int n;
};

// Two digits a step; the last one or two without a branch: below 13 the
// pair holds the digit and a 0, which is dropped.
Digits base13(std::uint32_t mag) {
    std::uint64_t seq = 0;
    int n = 0;
    for (; mag >= 169; mag /= 169, n += 2) seq = seq << 8 | tables.digits[mag % 169];
    int one = mag < 13;
    return {(seq << 8 | tables.digits[mag]) >> (4 * one), n + 2 - one};
}

int decimal_digits(std::uint64_t v) {
    int n = 0;
    for (; v; v /= 10) ++n;
    return n;
}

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

// One record being written. Nibbles collect in a 64-bit word, the first at
// the top; before each append its whole bytes move to a buffer, which goes
// to the file in one write. Every record starts on a byte boundary, so
// nothing outlives the call.
class Packer {
public:
    // out: the caller's buffer of kOut bytes. It lives outside the object,
    // so that the object never escapes and its state stays in registers.
    static constexpr std::size_t kOut = 256;
    Packer(FILE *fp, unsigned char *out) : fp_(fp), out_(out) {}

    DM_INLINE void d(int v) {
        if (v == 0)
            ++zeros_;
        else
            integer(v < 0, base13(magnitude(v)));
    }

    // W: the integer form padded in front to exactly 32 nibbles.
    DM_INLINE void w(int v) {
        flush_zeros();
        bool negative = v < 0;
        Digits digits = base13(magnitude(v));
        int pad = (negative || sep_ ? 31 : 32) - digits.n;
        for (; pad >= 8; pad -= 8) put(0xEEEEEEEEu, 8);
        if (pad) put(0xEEEEEEEEu >> (32 - 4 * pad), pad);
        integer(negative, digits);
    }

    // S and A: two base-13 digits per character, its unsigned byte value.
    // Two digits hold 0 to 168; the bytes 169 to 255 have no stored form
    // and are written as '_'.
    DM_INLINE void text(const char *s, std::size_t n) {
        flush_zeros();
        if (sep_) put(NIB_SEP, 1);
        sep_ = true;
        for (std::size_t i = 0; i < n; ++i) {
            unsigned c = static_cast<unsigned char>(s[i]);
            put(tables.chars[c > 168 ? '_' : c], 2);
        }
    }

    // C: the raw nibbles of the byte; the next field has no separator.
    DM_INLINE void chr(int c) {
        flush_zeros();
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
            if (r.negative_zero)
                integer(true, base13(0));
            else
                d(r.ipart);
            d(static_cast<int>(r.b));
            for (int z = r.zeros; z > 0; z -= 8) put(0, z < 8 ? z : 8);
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
        int half = held_ & 1;
        put((NIB_SEP << 4 | NIB_END) & (0xFFu >> (4 * half)), 2 - half);
        put_bytes();
        write_out();
        return ferror_unlocked(fp_) ? -1 : 0;
    }

    // After a failure: the whole bytes go out, a pending half byte is dropped.
    DM_INLINE void abandon() {
        put_bytes();
        write_out();
    }

private:
    // Appends n (at most 10) nibbles, the first at the top of seq.
    DM_INLINE void put(std::uint64_t seq, int n) {
        put_bytes();
        acc_ = acc_ << (4 * n) | seq;
        held_ += n;
    }

    // Moves the whole bytes of acc_ to out_ in one store; an odd last
    // nibble stays. A long record goes to the file in parts.
    DM_INLINE void put_bytes() {
        // With no nibble held the store is garbage past len_, which stays.
        std::uint64_t top = __builtin_bswap64(acc_ << ((64 - 4 * held_) & 63));
        std::memcpy(out_ + len_, &top, 8);
        len_ += held_ / 2;
        held_ &= 1;
        if (len_ > kOut - 16) write_out();
    }

    DM_INLINE void write_out() {
        if (len_) fwrite_unlocked(out_, 1, len_, fp_);
        len_ = 0;
    }

    DM_INLINE void flush_zeros() {
        for (; zeros_ > 0; --zeros_) {
            if (sep_)
                put(NIB_SEP << 4, 2);
            else
                put(0, 1);
            sep_ = true;
        }
    }

    // The lead nibble (13 negative, 14 separator) and the digits.
    DM_INLINE void integer(bool negative, Digits digits) {
        if (zeros_) flush_zeros();
        // A lead nibble when negative or after an emitted field.
        int lead = negative | sep_;
        std::uint64_t nib = NIB_SEP - negative;
        std::uint64_t seq = digits.seq | ((nib << (4 * digits.n)) & (0 - std::uint64_t(lead)));
        sep_ = true;
        put(seq, digits.n + lead);
    }

    FILE *fp_;
    std::uint64_t acc_ = 0;
    int held_ = 0;      // nibbles in acc_ not yet moved to out_
    bool sep_ = false;  // a field has been emitted in this record
    int zeros_ = 0;     // deferred zero fields
    unsigned char *out_;
    std::size_t len_ = 0;
};

// One record being read. The reader holds the current nibble; a byte read
// at the end of the file is -1, whose halves read as 15.
class Unpacker {
public:
    explicit Unpacker(FILE *fp) : fp_(fp) { next(); }

    bool at_end() const { return saw_eof_ && feof_unlocked(fp_); }

    DM_INLINE int integer(bool w) {
        if (cur_ == NIB_END) return 0;
        if (w)
            while (cur_ == NIB_SEP) next();
        bool negative;
        return read_int<false>(!w, &negative, nullptr);
    }

    DM_INLINE double real() {
        if (cur_ == NIB_END) return 0.0;
        bool negative;
        int ipart = read_int<false>(true, &negative, nullptr);
        if (!_dmNewRelease) return static_cast<double>(ipart / 1000.0L);
        if (cur_ == NIB_END) return ipart;
        bool bneg;
        int zrun;
        int b = read_int<true>(true, &bneg, &zrun);
        int d = b > 0 ? decimal_digits(static_cast<std::uint64_t>(b)) : 0;
        long double scale = 1.0L;
        for (int i = 0; i < d + zrun && scale != 0; ++i) scale *= 0.1L;
        long double frac = static_cast<long double>(b) * scale;
        return static_cast<double>(ipart + (negative ? -frac : frac));
    }

    // A stored text longer than the buffer is cut; its nibbles are still read.
    DM_INLINE void text(char *buf, std::size_t size) {
        std::size_t n = 0;
        if (cur_ != NIB_END) {
            if (field_read_) next();
            field_read_ = true;
            while (cur_ <= 12) {
                unsigned hi = cur_;
                next();
                char c = static_cast<char>(hi * 13 + cur_);
                if (n + 1 < size) buf[n++] = c;
                next();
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
    DM_INLINE void next() {
        if (low_pending_) {
            cur_ = static_cast<unsigned>(byte_) & 15u;
            low_pending_ = false;
        } else {
            read_byte();
        }
    }

    DM_INLINE void read_byte() {
        byte_ = getc_unlocked(fp_);
        if (byte_ == EOF) saw_eof_ = true;
        cur_ = (static_cast<unsigned>(byte_) >> 4) & 15u;
        low_pending_ = true;
    }

    // The integer at the current nibble: a lead 13 makes it negative, else
    // the separator is skipped once a field has been read. Digits come least
    // significant first; zrun is the run of 0 digits at the most significant
    // end. Foreign records may hold more digits than fit: the sum wraps.
    template <bool CountZeros>
    DM_INLINE int read_int(bool skip_separator, bool *negative, int *zrun) {
        *negative = false;
        if (cur_ == NIB_MINUS) {
            *negative = true;
            next();
        } else if (skip_separator && field_read_) {
            next();
        }
        field_read_ = true;
        std::uint32_t v = 0, weight = 1;
        int run = 0;
        if (!low_pending_ && cur_ <= 12) {  // a digit in a low half: alone
            v = cur_;
            weight = 13;
            run = cur_ ? 0 : 1;
            read_byte();
        }
        // Here the current nibble is a high half: two digits per byte.
        if (cur_ <= 12) {
            for (unsigned pair; (pair = tables.value[byte_ & 0xFF]) != 255;) {
                v += pair * weight;
                weight *= 169;
                if (CountZeros) run = pair >= 13 ? 0 : pair ? 1 : run + 2;
                read_byte();
            }
            if (cur_ <= 12) {  // a last digit before a non-digit low half
                v += cur_ * weight;
                if (CountZeros) run = cur_ ? 0 : run + 1;
                cur_ = static_cast<unsigned>(byte_) & 15u;
                low_pending_ = false;
            }
        }
        if (CountZeros) *zrun = run;
        return static_cast<int>(*negative ? 0u - v : v);
    }

    FILE *fp_;
    int byte_ = 0;
    unsigned cur_ = NIB_END;
    bool low_pending_ = false;
    bool saw_eof_ = false;
    bool field_read_ = false;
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
    double real() { return *static_cast<const double *>((f++)->addr); }
    int character() { return *static_cast<const char *>((f++)->addr); }
    TextArg text() {
        const _DmField &t = *f++;
        return t.addr ? TextArg{static_cast<const char *>(t.addr), t.size} : TextArg{"", 0};
    }
};

template <bool Sized>
struct VaTargets {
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
    const _DmField *f;
    int *integer() { return static_cast<int *>((f++)->addr); }
    double *real() { return static_cast<double *>((f++)->addr); }
    char *character() { return static_cast<char *>((f++)->addr); }
    _DmText text() {
        const _DmField &t = *f++;
        return {static_cast<char *>(t.addr), t.size};
    }
};

template <class Values>
int pack_record(FILE *fp, const char *fmt, Values &values) {
    unsigned char out[Packer::kOut];
    Packer rec(fp, out);
    for (const char *l = fmt; *l; ++l) {
        if (*l == 'D') {  // by far the most frequent letter
            rec.d(values.integer());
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
            _dmFail(DM_ERR_INTERNAL, "_dmPack: bad fmt");
            break;
        }
    }
    return rec.finish();
}

template <class Targets>
int unpack_record(FILE *fp, const char *fmt, Targets &targets) {
    Unpacker rec(fp);
    if (rec.at_end()) return -1;  // the normal end of a stream
    int count = 0;
    for (const char *l = fmt;; ++l) {
        if (l != fmt && rec.at_end()) return _dmFail(DM_ERR_READ, "premature End Of File");
        if (!*l) break;
        if (*l == 'D') {  // by far the most frequent letter
            *targets.integer() = rec.integer(false);
            ++count;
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
            rec.text(t.buf, t.size);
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
            _dmFail(DM_ERR_INTERNAL, "_dmUnpack: bad fmt");
            break;
        }
    }
    return ferror_unlocked(fp) ? -1 : count;
}

}  // namespace

int _dmPack(FILE *fp, const char *fmt, ...) {
    VaValues values;
    va_start(values.ap, fmt);
    int r = pack_record(fp, fmt, values);
    va_end(values.ap);
    return r;
}

int _dmUnpack(FILE *fp, const char *fmt, ...) {
    VaTargets<false> targets;
    va_start(targets.ap, fmt);
    int r = unpack_record(fp, fmt, targets);
    va_end(targets.ap);
    return r;
}

int _dmUnpackN(FILE *fp, const char *fmt, ...) {
    VaTargets<true> targets;
    va_start(targets.ap, fmt);
    int r = unpack_record(fp, fmt, targets);
    va_end(targets.ap);
    return r;
}

int _dmPackFields(FILE *fp, const char *fmt, const _DmField *fields) {
    TableValues values{fields};
    return pack_record(fp, fmt, values);
}

int _dmUnpackFields(FILE *fp, const char *fmt, const _DmField *fields) {
    TableTargets targets{fields};
    return unpack_record(fp, fmt, targets);
}
