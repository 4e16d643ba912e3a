// The reader of the packed encoding: one record into a table of its fields
// by its letters (_dmUnpackFields), field by field, digits two a byte: the
// simplest form. Beside it: records of D fields alone without the letter
// walk (_dmUnpackInts: the D formats and _dmUnpack of D letters); the
// padding of a W field and a text's characters a word of the file's buffer
// at a time where it holds them, beside the nibble loops that take the
// rest; and runs of D fields in the 128-bit window of dmpackwin.h where the
// build holds it. A record is decoded straight from the buffer of the
// stream's file (dmpackbuf.h).
//
// Earned (ratio of times, median of alternating runs on AMD Zen 3, native
// build): _dmUnpackInts against the letter walk, the expander's 10,000,000
// boxes read back (okvgen count) 0.75, dmGetDesignData of a GEO_BXX 0.76,
// GEO_BOX 0.74, GEO_FMT8, GEO_FMT10 and GEO_FMT20 0.71, GEO_BOX_WH 0.72; a
// W field's padding by words, GEO_INFO 0.66, GEO_INFO2 0.63, GEO_INFO3
// 0.61; a text's characters by words, GEO_FMT3 0.85, GEO_SPEC 0.85,
// GEO_TID 0.87, CIR_MC 0.81, CIR_FMT101 0.86, FLP_FMT202 0.87, and 0.92 to
// 0.95 where D fields outweigh the names (GEO_MC, GEO_TERM, FLP_MC). Measured
// with build-bench/bench/dmpack_bench and dmformat_bench (BM_GetDesignData,
// BM_Get) and okvgen count of this build and of one without the form
// (_dmIntLetterCount -1; skip_padding or text without their words), run in
// turn.
#include <bit>
#include <cstdint>
#include <cstring>

#include "dmint.h"
#include "dmpackbuf.h"
#include "dmpackform.h"
#include "dmpackforms.h"
#include "dmpackwin.h"

unsigned _dmPackVectors = DM_PACK_VECTORS_HELD;
unsigned _dmPackVectorsHeld() { return DM_PACK_VECTORS_HELD; }

namespace {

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
            if (cur_ != DM_NIB_END && window_run<false>([&v](int) { return &v; }, 1)) return v;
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

    // n (1 to _dmMaxIntFields) D fields from the current nibble into
    // *target(0) to *target(n - 1), or a W field's digits, in the 128-bit
    // window: the one place that chooses it. True where it takes them;
    // false, with nothing consumed, where the build does not hold it, it is
    // not in use, the file's buffer does not hold its bytes, the record is
    // one D field alone (digit by digit costs less) or the window leaves
    // the run to the field-by-field reader. A W field (SkipSeparator false)
    // has no separator to pass over; a record of D fields alone reads its
    // padding as a digit (PadAsDigit).
    template <bool SkipSeparator = true, bool PadAsDigit = false, class Target>
    DM_PACK_INLINE bool window_run([[maybe_unused]] Target target, [[maybe_unused]] int n) {
#if DM_PACK_WINDOW
        if (!(_dmPackVectors & DM_VECTOR_WINDOW) || (PadAsDigit && n == 1) || saw_eof_ ||
            end_ - p_ + 1 < DM_WINDOW_BYTES)
            return false;
        _DmWindowAt at{p_ - 1, low_pending_ ? 0 : 1, cur_};
        if (!_dmWindowRun<SkipSeparator, PadAsDigit>(at, field_read_, target, n)) return false;
        byte_ = *at.byte;
        p_ = at.byte + 1;
        low_pending_ = at.half == 0;
        cur_ = at.nibble;
        return true;
#else
        return false;
#endif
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
            const std::uint64_t x = _dmLoadLowFirst(p);
            const std::uint64_t first = odd ? x & kLow : x >> 4 & kLow;
            const std::uint64_t second = odd ? x >> 12 & kLow : x & kLow;
            // Bit 4 of every lane whose first nibble is no digit (13 to 15).
            const std::uint64_t stop = (first + 0x0303030303030303ull) & 0x1010101010101010ull;
            std::size_t k = stop ? static_cast<std::size_t>(std::countr_zero(stop)) / 8 : 8;
            if (k > per) k = per;
            if (k > DM_MAX_TEXT_CHARS - stored) k = DM_MAX_TEXT_CHARS - stored;
            const std::uint64_t taken = k == 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * k)) - 1;
            auto *at = reinterpret_cast<unsigned char *>(buf + n);
            _dmStoreLowFirst(at, ((first * 13 + second) & taken) | (_dmLoadLowFirst(at) & ~taken));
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
    // Whole bytes of padding come a word of the buffer at a time, and a
    // byte at once while the count stays within the bound after its first
    // nibble, so that the read stops at the nibble the rules stop at.
    DM_PACK_INLINE bool skip_padding() {
        int pad = 0;
        while (cur_ == DM_NIB_SEP) {
            if (low_pending_ && byte_ == 0xEE && pad < DM_MAX_PADDING) {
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

#if DM_PACK_WINDOW
static_assert(DM_WINDOW_RUN >= _dmMaxIntFields, "a run of D letters fits the window");
#endif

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
            if (n > _dmMaxIntFields) n = _dmMaxIntFields;
            if (rec.window_run([f](int j) { return int_at(f[j]); }, n)) {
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

int _dmUnpackInts(FILE *fp, const _DmField *fields, int n) {
    Unpacker rec(fp);
    if (rec.at_end()) {  // the normal end of a stream
        rec.sync();
        return -1;
    }
    if (!rec.window_run<true, true>([fields](int i) { return int_at(fields[i]); }, n)) {
        for (int i = 0; i < n; ++i) {
            if (i > 0 && rec.stopped(false)) return rec.stop();
            *int_at(fields[i]) = rec.integer(false);
        }
    }
    if (rec.stopped(false)) return rec.stop();
    rec.sync();
    return _dmFileError(fp) ? -1 : n;
}
