// The writer of the packed encoding: one record from its letters and a
// table of its fields (_dmPackFields), and records of D fields alone
// (_dmPackInts), which go to the vector writer where the processor has it.
// A record is encoded straight into the buffer of the stream's file
// (dmpackbuf.h), its integers three digits a lookup.
#include <bit>
#include <cstdint>
#include <cstring>

#include "dmint.h"
#include "dmpackbuf.h"
#include "dmpackform.h"
#include "dmwide.h"

namespace {

// Three base-13 digits of a value below 13^3 as nibbles, the least
// significant at the top; a character as its two digits, the more
// significant first (the bytes 169 to 255 have no stored form and are
// written as '_').
struct DigitTable {
    std::uint16_t three[2197];
    unsigned char chars[256];
    constexpr DigitTable() : three(), chars() {
        for (unsigned v = 0; v < 2197; ++v)
            three[v] = static_cast<std::uint16_t>((v % 13) << 8 | (v / 13 % 13) << 4 | v / 169);
        for (unsigned c = 0; c < 256; ++c) {
            const unsigned held = c > 168 ? '_' : c;
            chars[c] = static_cast<unsigned char>((held / 13) << 4 | held % 13);
        }
    }
};
constexpr DigitTable digit_table;

// Up to 15 nibbles, the first at the top of the n nibbles of seq.
struct Nibbles {
    std::uint64_t seq;
    unsigned n;
};

// An integer field as stored: a lead nibble when it is negative (13) or
// follows an emitted field (14), then the base-13 digits of its magnitude,
// least significant first, three a lookup; the most significant zeros, at
// the bottom, are cut by their count. -2147483648 has no stored form; it is
// written as -2147483647.
struct Magnitude {
    std::uint32_t mag;
    std::uint64_t lead;  // 13, 14 or 0 for none
};
// Without a branch, as the values decide: sign is all ones for a negative
// value, and 14 + sign is 13.
DM_PACK_INLINE Magnitude magnitude(int v, bool sep) {
    const std::uint32_t sign = 0u - static_cast<std::uint32_t>(v < 0);
    const std::uint32_t mag = (static_cast<std::uint32_t>(v) ^ sign) - sign;
    const std::uint32_t with_lead = 0u - ((sign & 1) | static_cast<std::uint32_t>(sep));
    return {mag - (mag >> 31), std::uint64_t{(DM_NIB_SEP + sign) & with_lead}};
}

// The nine digits of a magnitude of 13^6 or more.
[[gnu::noinline]] Nibbles long_form(Magnitude m) {
    const std::uint32_t q = m.mag / 2197, c = m.mag / 4826809;
    const std::uint64_t digits = std::uint64_t{digit_table.three[m.mag - q * 2197]} << 24 |
                                 std::uint64_t{digit_table.three[q - c * 2197]} << 12 |
                                 digit_table.three[c];
    const unsigned cut = static_cast<unsigned>(std::countr_zero(digits | std::uint64_t{1} << 32)) & ~3u;
    return {(digits | m.lead << 36) >> cut, DM_MAX_DIGITS + (m.lead != 0) - cut / 4};
}

// Six digits hold every magnitude below 13^6 (4826809), which is where
// coordinates live; longer ones take the nine-digit form.
// The magnitude is taken here without magnitude()'s correction of
// -2147483648, whose magnitude takes the long form, which corrects it.
DM_PACK_INLINE Nibbles integer_form(int v, bool sep) {
    const std::uint32_t sign = static_cast<std::uint32_t>(v >> 31);
    const std::uint32_t mag = (static_cast<std::uint32_t>(v) ^ sign) - sign;
    const std::uint32_t q = mag / 2197;
    if (q >= 2197) [[unlikely]]
        return long_form(magnitude(v, sep));
    const std::uint32_t digits = std::uint32_t{digit_table.three[mag - q * 2197]} << 12 | digit_table.three[q];
    // At least one digit stays: 0 is stored as the digit 0.
    const unsigned cut = static_cast<unsigned>(std::countr_zero(digits | 1u << 20)) & ~3u;
    const unsigned with_lead = (sign & 1) | static_cast<unsigned>(sep);
    const std::uint64_t lead = std::uint64_t{(DM_NIB_SEP + sign) & (0u - with_lead)} << 24;
    return {(digits | lead) >> cut, 6 + with_lead - cut / 4};
}

// The room a writer takes in the file's buffer: enough for most records
// at once, so that a record rarely moves on to a further area.
constexpr std::size_t kDirectRoom = 128;
// The writer's own buffer where the file's buffer has less room.
constexpr std::size_t kLocal = 256;

// Where the bytes of a record go: the room of the file's buffer, or the
// writer's own buffer of kLocal bytes, which goes to the file with one call.
struct Area {
    unsigned char *start, *end;
    bool direct;
};

DM_PACK_INLINE Area acquire(FILE *fp, unsigned char *local) {
    const std::size_t room = _dmBufferRoom(fp);
    if (room >= kDirectRoom) {
        unsigned char *start = _dmBufferPut(fp);
        return {start, start + room, true};
    }
    return {local, local + kLocal, false};
}

// The bytes of the area up to p, to the file.
DM_PACK_INLINE void hand_over(FILE *fp, const Area &area, unsigned char *p) {
    if (area.direct)
        _dmBufferPutTo(fp, p);
    else
        _dmPutBytes(fp, area.start, static_cast<std::size_t>(p - area.start));
}

[[gnu::noinline]] Area renew(FILE *fp, Area area, unsigned char *p, unsigned char *local) {
    hand_over(fp, area, p);
    return acquire(fp, local);
}

// One record being written. A record that outgrows its area hands the whole
// bytes so far over and goes on in a new one. Each append stores eight
// bytes at the current byte, the pending half byte in the top nibble; the
// bytes past the record are overwritten by what follows.
class Packer {
public:
    // local: the caller's buffer of kLocal bytes, outside the object, so
    // that the object never escapes and its state stays in registers.
    Packer(FILE *fp, unsigned char *local) : fp_(fp), local_(local), area_(acquire(fp, local)), p_(area_.start) {}
    Packer(const Packer &) = delete;
    Packer &operator=(const Packer &) = delete;

    // D: a zero is deferred until a later field is emitted.
    DM_PACK_INLINE void d(int v) {
        if (v == 0) {
            ++zeros_;
            return;
        }
        flush_zeros();
        reserve(6);
        put(integer_form(v, sep_));
        sep_ = true;
    }

    // A run of n D fields, value(i) the value of field i: the zeros after
    // the last non-zero value are deferred, every other value is emitted
    // at once.
    template <class Value>
    DM_PACK_INLINE void d_run(Value value, int n) {
        int last = -1;
#pragma GCC unroll 12
        for (int i = n - 1; i >= 0; --i)
            if (value(i)) {
                last = i;
                break;
            }
        if (last < 0) {
            zeros_ += n;
            return;
        }
        flush_zeros();
        reserve(5 * static_cast<std::size_t>(last) + 6);
        put(integer_form(value(0), sep_));
        for (int i = 1; i <= last; ++i) put(integer_form(value(i), true));
        sep_ = true;
        zeros_ = n - 1 - last;
    }

    // W: the integer form padded in front to exactly 32 nibbles.
    DM_PACK_INLINE void w(int v) {
        flush_zeros();
        reserve(17);
        const Nibbles f = integer_form(v, sep_);
        unsigned pad = 32 - f.n;
        for (; pad > 15; pad -= 15) put({0xEEEEEEEEEEEEEEEull, 15});
        if (pad) put({0xEEEEEEEEEEEEEEEull >> (4 * (15 - pad)), pad});
        put(f);
        sep_ = true;
    }

    // F: false when the value is out of range (or not a number).
    DM_PACK_INLINE bool real(double x) {
        if (!_dmNewRelease) {
            if (!(x >= -DM_OLD_REAL_LIMIT && x <= DM_OLD_REAL_LIMIT)) return false;
            d(x == 0 ? 0 : _dmThousandths(x));
            return true;
        }
        if (!(x >= -DM_NEW_REAL_LIMIT && x <= DM_NEW_REAL_LIMIT)) return false;
        if (x == 0) {
            zeros_ += 2;
            return true;
        }
        const _DmRealParts r = _dmSplitReal(x);
        if (r.negative_zero) {
            flush_zeros();
            reserve(1);
            put({DM_NIB_MINUS << 4, 2});
            sep_ = true;
        } else {
            d(r.ipart);
        }
        d(static_cast<int>(r.b));
        for (int z = r.zeros; z > 0; z -= 15) {
            reserve(8);
            put({0, z < 15 ? static_cast<unsigned>(z) : 15u});
        }
        return true;
    }

    // S and A: the n characters, two base-13 digits each.
    DM_PACK_INLINE void text(const char *s, std::size_t n) {
        flush_zeros();
        reserve(1);
        if (sep_) put({DM_NIB_SEP, 1});
        sep_ = true;
        // Seven characters an append.
        for (std::size_t i = 0; i < n; i += 7) {
            const std::size_t k = n - i < 7 ? n - i : 7;
            reserve(k);
            std::uint64_t seq = 0;
            for (std::size_t j = 0; j < k; ++j) seq = seq << 8 | digit_table.chars[static_cast<unsigned char>(s[i + j])];
            put({seq, 2 * static_cast<unsigned>(k)});
        }
    }

    // C: the raw nibbles of the byte; the next field has no separator.
    DM_PACK_INLINE void chr(int c) {
        flush_zeros();
        reserve(2);
        if (sep_) put({DM_NIB_SEP, 1});
        sep_ = false;
        put({static_cast<unsigned>(c) & 0xFFu, 2});
    }

    // The end nibble, after a padding 14 when no half byte is pending; the
    // deferred zeros are dropped. 0, or -1 when the file's error indicator
    // is set.
    DM_PACK_INLINE int finish() {
        reserve(1);
        put({(DM_NIB_SEP << 4 | DM_NIB_END) & (0xFFu >> (4 * half_)), 2 - half_});
        hand_over(fp_, area_, p_);
        return _dmFileError(fp_) ? -1 : 0;
    }

    // After a failure: the whole bytes go out, a pending half byte is
    // dropped.
    DM_PACK_INLINE void abandon() { hand_over(fp_, area_, p_); }

    // Around a call of the hook in the middle of a record: the whole bytes
    // so far go to the file first.
    DM_PACK_INLINE void before_hook() { hand_over(fp_, area_, p_); }
    DM_PACK_INLINE void after_hook() {
        area_ = acquire(fp_, local_);
        p_ = area_.start;
    }

private:
    // Room for `bytes` more bytes and the eight-byte store past them.
    DM_PACK_INLINE void reserve(std::size_t bytes) {
        if (static_cast<std::size_t>(area_.end - p_) < bytes + 8) {
            area_ = renew(fp_, area_, p_, local_);
            p_ = area_.start;
        }
    }

    // Appends the nibbles of f (1 to 15).
    DM_PACK_INLINE void put(Nibbles f) {
        const unsigned total = f.n + half_;
        _dmStoreWord(p_, pend_ | f.seq << (64 - 4 * total));
        p_ += total >> 1;
        half_ = total & 1;
        pend_ = f.seq << 60 & (0 - std::uint64_t{half_});
    }

    // Each deferred zero: a separator when a field has been emitted, then
    // the digit 0.
    DM_PACK_INLINE void flush_zeros() {
        if (!zeros_) return;
        if (!sep_) {
            reserve(1);
            put({0, 1});
            sep_ = true;
            --zeros_;
        }
        while (zeros_) {
            const int k = zeros_ < 7 ? zeros_ : 7;
            reserve(static_cast<std::size_t>(k));
            put({0xE0E0E0E0E0E0E0ull >> (8 * (7 - k)), 2u * k});
            zeros_ -= k;
        }
    }

    FILE *fp_;
    unsigned char *local_;
    Area area_;
    unsigned char *p_;        // the next byte of the area
    unsigned half_ = 0;       // 1 when a half byte is pending
    std::uint64_t pend_ = 0;  // the pending nibble, at the top
    bool sep_ = false;        // a field has been emitted in this record
    int zeros_ = 0;           // deferred zero fields
};

// A text of the table: the attribute pointer's text, or the buffer of the
// field bounded by its size; NULL counts as empty.
struct Text {
    const char *s;
    std::size_t n;
};
Text text_of(const _DmField &f, std::size_t max) {
    const char *s;
    std::size_t size;
    if (f.size == DM_ATTRIBUTE) {
        s = *static_cast<char *const *>(f.addr);
        size = SIZE_MAX;
    } else {
        s = static_cast<const char *>(f.addr);
        size = f.size;
    }
    if (!s) return {"", 0};
    return {s, strnlen(s, size < max ? size : max)};
}

int int_at(const _DmField &f) { return *static_cast<const int *>(f.addr); }

// A record of n D fields by the scalar writer, value(i) the value of field
// i.
template <class Value>
[[gnu::noinline]] int pack_ints(FILE *fp, Value value, int n) {
    unsigned char local[kLocal];
    Packer rec(fp, local);
    rec.d_run(value, n);
    return rec.finish();
}

// The same through the vector writer where it takes the record: wide(out)
// writes it at out and gives its bytes, or 0 for the scalar writer.
template <class Wide, class Value>
DM_PACK_INLINE int pack_ints(FILE *fp, Wide wide, Value value, int n) {
    if (_dmWideVectors && _dmBufferRoom(fp) >= static_cast<std::size_t>(DM_WIDE_BYTES)) {
        unsigned char *out = _dmBufferPut(fp);
        if (const int len = wide(out)) {
            _dmBufferPutTo(fp, out + len);
            return _dmFileError(fp) ? -1 : 0;
        }
    }
    return pack_ints(fp, value, n);
}

}  // namespace

int _dmPackFields(FILE *fp, const char *fmt, const _DmField *f) {
    unsigned char local[kLocal];
    Packer rec(fp, local);
    for (const char *l = fmt; *l; ++l) {
        if (*l == 'D') {  // by far the most frequent letter
            // Counted here, not by _dmDLetters, which the compiler does
            // not keep as tight inside this loop.
            int n = 1;
            while (n < _dmMaxIntFields && l[n] == 'D') ++n;
            rec.d_run([f](int i) { return int_at(f[i]); }, n);
            f += n;
            l += n - 1;
            continue;
        }
        switch (*l) {
        case 'W':
            rec.w(int_at(*f++));
            break;
        case 'F':
            if (!rec.real(*static_cast<const double *>((f++)->addr))) {
                rec.abandon();
                return _dmFail(DM_ERR_WRITE, "Integer Overflow");
            }
            break;
        case 'S': {
            const Text t = text_of(*f++, static_cast<std::size_t>(_dmMaxNameLength));
            rec.text(t.s, t.n);
            break;
        }
        case 'A': {
            const Text t = text_of(*f++, SIZE_MAX);
            rec.text(t.s, t.n);
            break;
        }
        case 'C':
            rec.chr(*static_cast<const char *>((f++)->addr));
            break;
        case ' ':
        case '\t':
        case '\n':
            break;
        default:
            rec.before_hook();
            _dmFail(DM_ERR_INTERNAL, "_dmPack: bad fmt");
            rec.after_hook();
            break;
        }
    }
    return rec.finish();
}

int _dmPackInts(FILE *fp, const _DmField *fields, int n) {
    return pack_ints(
        fp, [fields, n](unsigned char *out) { return _dmPutIntsWide(out, fields, n); },
        [fields](int i) { return int_at(fields[i]); }, n);
}

template <int A, int B>
int _dmPackIntRuns(FILE *fp, const int *a, const int *b) {
    return pack_ints(
        fp, [a, b](unsigned char *out) { return _dmPutIntRunsWide<A, B>(out, a, b); },
        [a, b](int i) { return i < A ? a[i] : b[i - A]; }, A + B);
}
template int _dmPackIntRuns<5, 0>(FILE *fp, const int *a, const int *b);
template int _dmPackIntRuns<5, 4>(FILE *fp, const int *a, const int *b);
