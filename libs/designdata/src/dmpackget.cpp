// The reader of the packed encoding: one record into a table of its fields
// by its letters (_dmUnpackFields), and records of D fields alone
// (_dmUnpackInts), which go to the vector reader where the processor has
// it. A record is decoded straight from the buffer of the stream's file
// (dmpackbuf.h); an integer's digits, and the padding of a W field, are
// taken a word of the buffer at a time where it holds them.
#include <bit>
#include <cstdint>
#include <utility>

#include "dmint.h"
#include "dmpackbuf.h"
#include "dmpackform.h"
#include "dmwide.h"

namespace {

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
        if (w && !skip_padding()) return fail();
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
    // the second is.
    DM_PACK_INLINE void text(char *buf, std::size_t size) {
        std::size_t n = 0, stored = 0;
        if (cur_ != DM_NIB_END) {
            if (field_read_) next();
            field_read_ = true;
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

private:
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
        std::uint32_t v;
        if (zeros || !word_digits(v)) v = digits(limit, zeros);
        return static_cast<int>(negative ? 0u - v : v);
    }

    // The digits from the current nibble one by one, the first the least
    // significant. More digits than limit make the field bad; below that,
    // digits that a 32-bit value cannot hold wrap.
    DM_PACK_INLINE std::uint32_t digits(int limit, int *zeros) {
        std::uint32_t v = 0, weight = 1;
        int n = 0, run = 0;
        while (cur_ <= 12) {
            if (++n > limit) return static_cast<std::uint32_t>(fail());
            v += cur_ * weight;
            weight *= 13;
            run = cur_ ? 0 : run + 1;
            next();
        }
        if (zeros) *zeros = run;
        return v;
    }

    // The same for at most nine digits, from the sixteen nibbles of the
    // eight bytes at the current byte, where the buffer holds them: false,
    // with nothing consumed, for more digits or a buffer too short. The
    // digits are summed in pairs, quadruples and octets in the lanes of one
    // word.
    DM_PACK_INLINE bool word_digits(std::uint32_t &value) {
        if (saw_eof_ || end_ - p_ < 7) return false;
        const unsigned char *q = p_ - 1;  // the current byte
        const unsigned first = low_pending_ ? 0 : 1;  // the digits' first nibble in q
        std::uint64_t x = _dmLoadWord(q) << (4 * first);
        // Bit 3 of every nibble from 13 up, and of the last one, which may
        // be one shifted in.
        const std::uint64_t stop =
            (x & ((x & 0x7777777777777777ull) + 0x3333333333333333ull) & 0x8888888888888888ull) | 8;
        const unsigned k = static_cast<unsigned>(std::countl_zero(stop)) >> 2;
        if (k > DM_MAX_DIGITS) return false;
        x &= ~(~std::uint64_t{0} >> (4 * k));
        x = (x >> 4 & 0x0F0F0F0F0F0F0F0Full) + (x & 0x0F0F0F0F0F0F0F0Full) * 13;
        x = (x >> 8 & 0x00FF00FF00FF00FFull) + (x & 0x00FF00FF00FF00FFull) * 169;
        x = (x >> 16 & 0x0000FFFF0000FFFFull) + (x & 0x0000FFFF0000FFFFull) * 28561;
        value = static_cast<std::uint32_t>(x >> 32) + static_cast<std::uint32_t>(x) * 815730721u;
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
    unsigned cur_ = DM_NIB_END;
    bool low_pending_ = false;
    bool saw_eof_ = false;
    bool field_read_ = false;
    bool bad_ = false;
};

int *int_at(const _DmField &f) { return static_cast<int *>(f.addr); }

// A record of n D fields by the scalar reader, as the letter walk reads it.
[[gnu::noinline]] int unpack_ints(FILE *fp, const _DmField *fields, int n) {
    Unpacker rec(fp);
    if (rec.at_end()) {  // the normal end of a stream
        rec.sync();
        return -1;
    }
    for (int i = 0; i < n; ++i) {
        if (i > 0 && rec.stopped(false)) return rec.stop();
        *int_at(fields[i]) = rec.integer(false);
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
        switch (*l) {
        case 'D':
        case 'W':
            *int_at(*f++) = rec.integer(*l == 'W');
            ++count;
            break;
        case 'F':
            *static_cast<double *>((f++)->addr) = rec.real();
            ++count;
            break;
        case 'S':
        case 'A':
            if (f->size == DM_ATTRIBUTE)
                rec.text(_dmAttributeBuffer, sizeof _dmAttributeBuffer);
            else
                rec.text(static_cast<char *>(f->addr), f->size);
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
template <int N>
int _dmUnpackIntsOf(FILE *fp, const _DmField *fields) {
    const unsigned char *p = _dmBufferGet(fp);
    if (N > 2 && _dmWideVectors && _dmBufferGetEnd(fp) - p >= DM_WIDE_BYTES) {
        int v[DM_WIDE_VALUES];
        if (const int used = _dmGetIntsWide(p, N, v)) {
            // Stored field by field without a loop.
            [&]<std::size_t... I>(std::index_sequence<I...>) {
                ((*int_at(fields[I]) = v[I]), ...);
            }(std::make_index_sequence<N>());
            _dmBufferGetTo(fp, p + used);
            return _dmFileError(fp) ? -1 : N;
        }
    }
    return unpack_ints(fp, fields, N);
}
#define DM_UNPACK_INTS(N) template int _dmUnpackIntsOf<N>(FILE *fp, const _DmField *fields);
DM_EACH_INT_COUNT(DM_UNPACK_INTS)
