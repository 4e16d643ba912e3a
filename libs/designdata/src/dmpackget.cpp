// The reader of the packed encoding: one record into a table of its fields
// by its letters (_dmUnpackFields), and records of D fields alone
// (_dmUnpackInts), which go to the vector reader where the processor has
// it. A record is decoded straight from the buffer of the stream's file
// (dmpackbuf.h): digits two a byte, runs of D fields in one pass, and the
// padding of a W field and a text's characters a word at a time where the
// buffer holds them.
#include <bit>
#include <cstdint>
#include <cstring>

#include "dmint.h"
#include "dmpackbuf.h"
#include "dmpackform.h"
#include "dmwide.h"

#if defined(__SSE2__) && !defined(DM_PACK_FORMS_PORTABLE) && !defined(DM_PACK_FORMS_SCALAR)
#include <emmintrin.h>
#endif

namespace {

// Where the processor has them, the nibbles of a run of D fields are
// spread over bytes and their digits summed with 128-bit vectors.
#if defined(__SSE2__) && !defined(DM_PACK_FORMS_PORTABLE) && !defined(DM_PACK_FORMS_SCALAR)
#define DM_PACK_SSE2 1
#else
#define DM_PACK_SSE2 0
#endif

// The most D fields of a run read in one pass.
constexpr int DM_RUN = 11;

// The bytes a run of D fields is read from at once: each field takes at
// most one lead and eight digits in the pass (a longer one is left to the
// field-by-field reader), so DM_RUN fields fit into 128 nibbles with the
// nibble after them.
constexpr std::ptrdiff_t kRunBytes = 64;

// Eight bytes as one word with the first byte in the lowest, and a word
// stored so: one load or store, its bytes swapped on a big-endian machine.
DM_PACK_INLINE std::uint64_t load_low_first(const unsigned char *p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
    return w;
}
DM_PACK_INLINE void store_low_first(unsigned char *p, std::uint64_t w) {
    if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
    std::memcpy(p, &w, 8);
}

// The bytes of a word that hold k digits, the first in the lowest.
constexpr std::uint64_t digit_mask[9] = {0,           0xFF,           0xFFFF,           0xFFFFFF, 0xFFFFFFFF,
                                         0xFFFFFFFFFF, 0xFFFFFFFFFFFF, 0xFFFFFFFFFFFFFF, ~std::uint64_t{0}};

// The nibbles of the bytes from base, one per byte, and a bit per nibble
// that is not a digit (13, 14 or 15): where the fields of a run of D
// letters begin and end. 16 bytes a step, so 128 nibbles are at hand after
// four. Each step clears the eight bytes after its nibbles, so that the
// digits of a field can be loaded as a word before the next step is taken.
struct NibbleWindow {
    unsigned char nib[128 + 8];

    // The nibbles of step k (32 * k to 32 * k + 31) and their stop bits.
    // PadAsDigit: a byte 14 15 (the padding before the end, or an empty
    // last field) reads as a digit 0 and the end. Where no field of
    // another letter follows, the values are the same (a 0 as the most
    // significant digit adds nothing), and a padded record takes no more
    // steps than one without padding.
    template <bool PadAsDigit>
    DM_PACK_INLINE std::uint32_t expand(const unsigned char *base, int k) {
#if DM_PACK_SSE2
        const __m128i low = _mm_set1_epi8(0x0F), digit_max = _mm_set1_epi8(12);
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(base + 16 * k));
        __m128i hi = _mm_and_si128(_mm_srli_epi16(v, 4), low);
        const __m128i lo = _mm_and_si128(v, low);
        if (PadAsDigit) hi = _mm_andnot_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xEF))), hi);
        const __m128i a = _mm_unpacklo_epi8(hi, lo), b = _mm_unpackhi_epi8(hi, lo);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(nib + 32 * k), a);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(nib + 32 * k + 16), b);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(nib + 32 * k + 32), _mm_setzero_si128());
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
        std::memset(nib + 32 * k + 32, 0, 8);
        return mask;
#endif
    }

    // The k (at most 8) digits from nibble s as the bytes of a word, the
    // first digit in the lowest byte.
    DM_PACK_INLINE std::uint64_t digits(std::ptrdiff_t s, std::ptrdiff_t k) const {
        return load_low_first(nib + s) & digit_mask[k];
    }
};

// The value of the digit bytes of x, the first the least significant,
// summed in pairs and quadruples in the lanes of one word.
DM_PACK_INLINE std::uint32_t digits_value(std::uint64_t x) {
    x = (x & 0x00FF00FF00FF00FFull) + (x >> 8 & 0x00FF00FF00FF00FFull) * 13;
    x = (x & 0x0000FFFF0000FFFFull) + (x >> 16 & 0x0000FFFF0000FFFFull) * 169;
    return static_cast<std::uint32_t>(x) + static_cast<std::uint32_t>(x >> 32) * 28561u;
}

// The same for two fields at once, one in each half of a vector.
DM_PACK_INLINE void digits_values(std::uint64_t x0, std::uint64_t x1, std::uint32_t &v0, std::uint32_t &v1) {
#if DM_PACK_SSE2
    // Pairs in 16-bit lanes, quadruples in 32-bit lanes, octets in 64-bit.
    __m128i x = _mm_set_epi64x(static_cast<long long>(x1), static_cast<long long>(x0));
    // The factor 13 is hidden from the compiler, which would otherwise
    // multiply by shifts and adds: more instructions than the one multiply.
    __m128i thirteen = _mm_set1_epi16(13);
#if defined(__GNUC__)
    __asm__("" : "+x"(thirteen));
#endif
    x = _mm_add_epi16(_mm_and_si128(x, _mm_set1_epi16(0x00FF)), _mm_mullo_epi16(_mm_srli_epi16(x, 8), thirteen));
    x = _mm_madd_epi16(x, _mm_set1_epi32(169 << 16 | 1));
    x = _mm_add_epi64(_mm_and_si128(x, _mm_set1_epi64x(0xFFFFFFFF)),
                      _mm_mul_epu32(_mm_srli_epi64(x, 32), _mm_set1_epi32(28561)));
    v0 = static_cast<std::uint32_t>(_mm_cvtsi128_si32(x));
    v1 = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(x, 8)));
#else
    v0 = digits_value(x0);
    v1 = digits_value(x1);
#endif
}

// The value of a byte whose halves are both digits, the first the less
// significant; kNoPair for any other.
constexpr unsigned kNoPair = 255;
struct PairTable {
    unsigned char value[256];
    constexpr PairTable() : value() {
        for (unsigned b = 0; b < 256; ++b)
            value[b] = static_cast<unsigned char>((b >> 4) <= 12 && (b & 15) <= 12 ? (b >> 4) + (b & 15) * 13 : kNoPair);
    }
};
constexpr PairTable pair_table;

// One record being read. The reader holds the current nibble; a byte read
// at the end of the file is -1, whose halves read as 15.
class Unpacker {
public:
    explicit Unpacker(FILE *fp) : fp_(fp), p_(_dmBufferGet(fp)), end_(_dmBufferGetEnd(fp)) { read_byte(); }
    Unpacker(const Unpacker &) = delete;
    Unpacker &operator=(const Unpacker &) = delete;

    // The file's read position is set to what this reader has consumed,
    // before the hook is called and at the end; after the hook the reader
    // takes the buffer's pointers again.
    DM_PACK_INLINE void sync() const { _dmBufferGetTo(fp_, p_); }
    DM_PACK_INLINE void resume() {
        p_ = _dmBufferGet(fp_);
        end_ = _dmBufferGetEnd(fp_);
    }

    // The end of the file has been met.
    DM_PACK_INLINE bool at_end() const { return saw_eof_ && _dmFileEnd(fp_); }
    // A record read stops at a field too long for its type, and at the end
    // of the file anywhere but before its first letter (first).
    DM_PACK_INLINE bool stopped(bool first) const { return (bad_ || saw_eof_) && (bad_ || (!first && at_end())); }
    // The report of a stopped record: -1.
    DM_PACK_INLINE int stop() {
        sync();
        return report(bad_);
    }

    // D (w false) and W.
    DM_PACK_INLINE int integer(bool w) {
        if (cur_ == DM_NIB_END) return 0;
        if (w) {
            if (!skip_padding()) return fail();
            int v;
            if (cur_ != DM_NIB_END && d_run<false>([&v](int) { return &v; }, 1)) return v;
        }
        bool negative;
        return read_int(!w, negative, nullptr, DM_MAX_DIGITS);
    }

    DM_PACK_INLINE double real() {
        if (cur_ == DM_NIB_END) return 0.0;
        bool negative;
        const int ipart = read_int(true, negative, nullptr, DM_MAX_DIGITS);
        if (!_dmNewRelease) return _dmFromThousandths(ipart);
        if (cur_ == DM_NIB_END || bad_) return ipart;
        bool fraction_negative;
        int zeros = 0;
        const int b = read_int(true, fraction_negative, &zeros, DM_MAX_FRACTION_DIGITS);
        return _dmJoinReal(ipart, negative, b, zeros);
    }

    // S and A. A stored text longer than the buffer is cut; its nibbles are
    // still read. A character is the two nibbles from a digit on, whatever
    // the second is. whole: the buffer has size bytes, which may be written
    // past the text (not only room for the text it receives).
    DM_PACK_INLINE void text(char *buf, std::size_t size, bool whole) {
        std::size_t n = 0, stored = 0;
        if (cur_ != DM_NIB_END) {
            if (field_read_) next();
            field_read_ = true;
            if (whole && cur_ <= 12) text_words(buf, size, n, stored);
            while (cur_ <= 12) {
                if (++stored > DM_MAX_TEXT_CHARS) {
                    fail();
                    break;
                }
                const unsigned high = cur_;
                next();
                const char c = static_cast<char>(high * 13 + cur_);
                if (n + 1 < size) buf[n++] = c;
                next();
            }
        }
        if (size > 0) buf[n] = '\0';
    }

    // C: two raw nibbles; the field after it has no separator.
    DM_PACK_INLINE char chr() {
        if (field_read_) next();
        field_read_ = false;
        const unsigned high = cur_;
        next();
        const unsigned low = cur_;
        next();
        return static_cast<char>(high << 4 | low);
    }

    // n (at most DM_RUN) D fields from the current nibble in one pass, as
    // the field-by-field rule reads them, into *target(0) to
    // *target(n - 1): false, with nothing consumed, where the buffer holds
    // too few bytes or a field has nine digits or more (the field-by-field
    // reader then reads or reports it). After the first field every field
    // starts at the non-digit that ended the one before, so the stops are
    // taken in turn; the values of two fields are summed at once.
    // A W field (SkipSeparator false) has no separator to pass over; a
    // record of D fields alone reads its padding as a digit (PadAsDigit).
    template <bool SkipSeparator = true, bool PadAsDigit = false, class Target>
    DM_PACK_INLINE bool d_run(Target target, int n) {
        if (saw_eof_ || end_ - p_ + 1 < kRunBytes) return false;
        const unsigned char *base = p_ - 1;  // the current byte
        NibbleWindow win;
        std::ptrdiff_t t = low_pending_ ? 0 : 1;  // the current nibble
        // The first field: a lead 13 or the separator after a field already
        // read is passed over; else its digits start at once.
        unsigned c = cur_;
        std::ptrdiff_t s = t + (c == DM_NIB_MINUS || (SkipSeparator && field_read_));
        // The next 32 nibbles are expanded when a field ends in them.
        std::uint32_t stops = win.expand<PadAsDigit>(base, 0) >> s << s;
        int step = 0;
        // The end of the field from s; false where the pass leaves it alone.
        const auto field_end = [&](std::ptrdiff_t &end) {
            while (!stops) {
                if (++step == 4) return false;
                stops = win.expand<PadAsDigit>(base, step);
            }
            end = 32 * step + std::countr_zero(stops);
            stops &= stops - 1;
            return end - s < DM_MAX_DIGITS;
        };
        // All ones when the field after the stop is negative: a field ends
        // at 13, 14 or 15, of which only 13 is below 14.
        std::uint32_t minus = 0u - (c == DM_NIB_MINUS);
        const auto minus_after = [](unsigned stop) { return 0u - (stop < DM_NIB_SEP); };
        const auto signed_value = [](std::uint32_t v, std::uint32_t m) { return static_cast<int>((v ^ m) - m); };
        int j = 0;
        while (j < n && c != DM_NIB_END) {
            std::ptrdiff_t t0;
            if (!field_end(t0)) return false;
            const std::ptrdiff_t s0 = s;
            const std::uint32_t m0 = minus;
            c = win.nib[t0];
            minus = minus_after(c);
            t = t0;
            s = t0 + 1;
            if (j + 1 < n && c != DM_NIB_END) {
                std::ptrdiff_t t1;
                if (!field_end(t1)) return false;
                std::uint32_t v0, v1;
                digits_values(win.digits(s0, t0 - s0), win.digits(s, t1 - s), v0, v1);
                *target(j) = signed_value(v0, m0);
                *target(j + 1) = signed_value(v1, minus);
                c = win.nib[t1];
                minus = minus_after(c);
                t = t1;
                s = t1 + 1;
                j += 2;
            } else {
                *target(j++) = signed_value(digits_value(win.digits(s0, t0 - s0)), m0);
            }
        }
        if (j > 0) field_read_ = true;
        for (; j < n; ++j) *target(j) = 0;
        // The nibble that ended the last field becomes the current one.
        byte_ = base[t >> 1];
        p_ = base + (t >> 1) + 1;
        low_pending_ = !(t & 1);
        cur_ = c;
        return true;
    }

private:
    // The characters of a text from the current nibble (a digit), eight of
    // them from the eight bytes at the current byte at a time (seven from a
    // low half, whose last character takes the next byte's high half), while
    // the file's buffer holds the word and the byte after it and the
    // caller's buffer room for it and the terminator; the nibble loop of
    // text goes on from where this stops. The word is taken with its first
    // byte in the lowest, so that a character's nibbles are the halves of a
    // byte lane (from a low half: that lane's low half and the next lane's
    // high half). The caller's bytes after the characters keep their values.
    DM_PACK_INLINE void text_words(char *buf, std::size_t size, std::size_t &n, std::size_t &stored) {
        if (saw_eof_ || end_ - p_ < 8) return;
        const unsigned char *p = p_ - 1;  // the current byte
        const bool odd = !low_pending_;
        const std::size_t per = odd ? 7 : 8;
        constexpr std::uint64_t kLow = 0x0F0F0F0F0F0F0F0Full;
        while (end_ - p > 8 && size - n >= 9 && stored < DM_MAX_TEXT_CHARS) {
            const std::uint64_t x = load_low_first(p);
            const std::uint64_t first = odd ? x & kLow : x >> 4 & kLow;
            const std::uint64_t second = odd ? x >> 12 & kLow : x & kLow;
            // Bit 4 of every lane whose first nibble is no digit (13 to 15).
            const std::uint64_t stop = (first + 0x0303030303030303ull) & 0x1010101010101010ull;
            std::size_t k = stop ? static_cast<std::size_t>(std::countr_zero(stop)) / 8 : 8;
            if (k > per) k = per;
            if (k > DM_MAX_TEXT_CHARS - stored) k = DM_MAX_TEXT_CHARS - stored;
            const std::uint64_t taken = k == 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * k)) - 1;
            auto *at = reinterpret_cast<unsigned char *>(buf + n);
            store_low_first(at, ((first * 13 + second) & taken) | (load_low_first(at) & ~taken));
            n += k;
            stored += k;
            p += k;
            if (k < per) break;
        }
        // The nibble after the characters becomes the current one: the same
        // half of the byte k on.
        byte_ = *p;
        p_ = p + 1;
        cur_ = odd ? static_cast<unsigned>(byte_) & 15u : static_cast<unsigned>(byte_) >> 4;
    }

    DM_PACK_INLINE int fail() {
        bad_ = true;
        return 0;
    }

    DM_PACK_INLINE void next() {
        if (low_pending_) {
            cur_ = static_cast<unsigned>(byte_) & 15u;
            low_pending_ = false;
        } else {
            read_byte();
        }
    }

    DM_PACK_INLINE void read_byte() {
        if (p_ < end_) {
            byte_ = *p_++;
        } else {
            const Refill r = refill(fp_, p_);
            byte_ = r.byte;
            p_ = r.p;
            end_ = r.end;
            if (byte_ == EOF) saw_eof_ = true;
        }
        cur_ = (static_cast<unsigned>(byte_) >> 4) & 15u;
        low_pending_ = true;
    }

    // bad: a field was longer than the longest form of its type.
    [[gnu::noinline]] static int report(bool bad) {
        if (bad) {
            _dmReadFailed = true;
            return _dmFail(DM_ERR_READ, "_dmUnpack: field too long");
        }
        return _dmFail(DM_ERR_READ, "premature End Of File");
    }

    // The buffer is used up at p: the next byte through stdio, which fills
    // it, and the unread bytes after that one.
    struct Refill {
        int byte;
        const unsigned char *p, *end;
    };
    [[gnu::noinline]] static Refill refill(FILE *fp, const unsigned char *p) {
        _dmBufferGetTo(fp, p);
        const int c = getc_unlocked(fp);
        return {c, _dmBufferGet(fp), _dmBufferGetEnd(fp)};
    }

    // The padding of a W field; false when it is longer than any W has.
    // Whole bytes of padding come a word of the buffer at a time.
    DM_PACK_INLINE bool skip_padding() {
        int pad = 0;
        while (cur_ == DM_NIB_SEP) {
            if (low_pending_ && byte_ == 0xEE) {
                pad += 2;
                const int room = (DM_MAX_PADDING - pad) / 2;
                if (room > 0 && end_ - p_ >= 8) {
                    const std::uint64_t x = _dmLoadWord(p_) ^ 0xEEEEEEEEEEEEEEEEull;
                    int k = x ? std::countl_zero(x) / 8 : 8;
                    k = k < room ? k : room;
                    pad += 2 * k;
                    p_ += k;
                }
                read_byte();
            } else {
                ++pad;
                next();
            }
            if (pad > DM_MAX_PADDING) return false;
        }
        return true;
    }

    // The integer at the current nibble: a lead 13 makes it negative, else
    // the separator is skipped once a field has been read (skip_separator).
    // zeros, when asked for, is the run of 0 digits at the most
    // significant end.
    DM_PACK_INLINE int read_int(bool skip_separator, bool &negative, int *zeros, int limit) {
        negative = false;
        if (cur_ == DM_NIB_MINUS) {
            negative = true;
            next();
        } else if (skip_separator && field_read_) {
            next();
        }
        field_read_ = true;
        const std::uint32_t v = zeros ? digits<true>(limit, zeros) : digits<false>(limit, nullptr);
        return static_cast<int>(negative ? 0u - v : v);
    }

    // The digits from the current nibble, the first the least significant:
    // two a byte from a high half on. More digits than limit make the field
    // bad; below that, digits that a 32-bit value cannot hold wrap. zeros
    // (CountZeros): the run of 0 digits at the most significant end.
    template <bool CountZeros>
    DM_PACK_INLINE std::uint32_t digits(int limit, int *zeros) {
        std::uint32_t v = 0, weight = 1;
        int n = 0, run = 0;
        if (!low_pending_ && cur_ <= 12) {  // a digit in a low half: alone
            v = cur_;
            weight = 13;
            run = cur_ ? 0 : 1;
            n = 1;
            read_byte();
        }
        if (cur_ <= 12) {
            for (unsigned pair; (pair = pair_table.value[byte_ & 0xFF]) != kNoPair;) {
                if ((n += 2) > limit) return static_cast<std::uint32_t>(fail());
                v += pair * weight;
                weight *= 169;
                if (CountZeros) run = pair >= 13 ? 0 : pair ? 1 : run + 2;
                read_byte();
            }
            if (cur_ <= 12) {  // a last digit before a non-digit low half
                if (++n > limit) return static_cast<std::uint32_t>(fail());
                v += cur_ * weight;
                if (CountZeros) run = cur_ ? 0 : run + 1;
                cur_ = static_cast<unsigned>(byte_) & 15u;
                low_pending_ = false;
            }
        }
        if (CountZeros) *zeros = run;
        return v;
    }

    FILE *fp_;
    const unsigned char *p_, *end_;  // the unread bytes of the file's buffer
    int byte_ = 0;
    unsigned cur_ = DM_NIB_END;
    bool low_pending_ = false;
    bool saw_eof_ = false;
    bool field_read_ = false;
    bool bad_ = false;
};

int *int_at(const _DmField &f) { return static_cast<int *>(f.addr); }

// A record of n D fields by the scalar reader, as the letter walk reads it.
// A record of one field is read digit by digit: its window would cost more.
DM_PACK_INLINE int unpack_ints(FILE *fp, const _DmField *fields, int n) {
    Unpacker rec(fp);
    if (rec.at_end()) {  // the normal end of a stream
        rec.sync();
        return -1;
    }
    if (n == 1 || !rec.d_run<true, true>([fields](int i) { return int_at(fields[i]); }, n)) {
        for (int i = 0; i < n; ++i) {
            if (i > 0 && rec.stopped(false)) return rec.stop();
            *int_at(fields[i]) = rec.integer(false);
        }
    }
    if (rec.stopped(false)) return rec.stop();
    rec.sync();
    return _dmFileError(fp) ? -1 : n;
}

}  // namespace

// A record read stopped at a field too long for its type.
bool _dmReadFailed = false;

int _dmUnpackFields(FILE *fp, const char *fmt, const _DmField *f) {
    Unpacker rec(fp);
    if (rec.at_end()) {  // the normal end of a stream
        rec.sync();
        return -1;
    }
    int count = 0;
    for (const char *l = fmt;; ++l) {
        if (rec.stopped(l == fmt)) return rec.stop();
        if (!*l) break;
        if (*l == 'D') {  // by far the most frequent letter
            // A run of D letters in one pass where it can be.
            int n = _dmDLetters(l);
            if (n > DM_RUN) n = DM_RUN;
            if (rec.d_run([f](int j) { return int_at(f[j]); }, n)) {
                f += n;
                count += n;
                l += n - 1;
            } else {
                *int_at(*f++) = rec.integer(false);
                ++count;
            }
            continue;
        }
        switch (*l) {
        case 'W':
            *int_at(*f++) = rec.integer(true);
            ++count;
            break;
        case 'F':
            *static_cast<double *>((f++)->addr) = rec.real();
            ++count;
            break;
        case 'S':
        case 'A':
            if (f->size == DM_ATTRIBUTE)
                rec.text(_dmAttributeBuffer, sizeof _dmAttributeBuffer, true);
            else if (f->size == DM_NAME_BUFFER)
                rec.text(static_cast<char *>(f->addr), DM_MAXNAME + 1, false);
            else
                rec.text(static_cast<char *>(f->addr), f->size, true);
            ++f;
            ++count;
            break;
        case 'C':
            *static_cast<char *>((f++)->addr) = rec.chr();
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
    return _dmFileError(fp) ? -1 : count;
}

// Records of one or two fields are left to the scalar reader always.
int _dmUnpackInts(FILE *fp, const _DmField *fields, int n) {
    const unsigned char *p = _dmBufferGet(fp);
    if (n > 2 && _dmWideVectors && _dmBufferGetEnd(fp) - p >= DM_WIDE_BYTES) {
        int v[DM_WIDE_VALUES];
        if (const int used = _dmGetIntsWide(p, n, v)) {
            // Unrolled: the fields are stored without a branch each.
#pragma GCC unroll 16
            for (int i = 0; i < n; ++i) *int_at(fields[i]) = v[i];
            _dmBufferGetTo(fp, p + used);
            return _dmFileError(fp) ? -1 : n;
        }
    }
    return unpack_ints(fp, fields, n);
}
