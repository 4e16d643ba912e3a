// The writer of the packed encoding: one record from its letters and a
// table of its fields (_dmPackFields), the simplest form, and beside it
// records of D fields alone without the letter walk: any count of them
// (_dmPackInts: the D formats and _dmPack of D letters) and the box formats
// from the runs of their global records (_dmPackIntRuns). A record is
// encoded straight into the buffer of the stream's file (dmpackbuf.h), its
// integers three digits a lookup, the fields of a run two a store.
//
// Earned (ratio of times, median of alternating runs on AMD Zen 3, native
// build): _dmPackInts against the letter walk, dmPutDesignData of GEO_FMT8
// 0.72, GEO_FMT10 0.68, GEO_FMT20 0.74, GEO_BOX_WH 0.75 (_dmPack of D
// letters 0.90 to 0.92); _dmPackIntRuns against _dmPackInts of the same
// fields from a table, the expander's 10,000,000 boxes 0.80 of the
// processor time, dmPutDesignData of a GEO_BXX 0.83, GEO_BOX 0.72. Measured
// with build-bench/bench/dmpack_bench and dmformat_bench (BM_PutDesignData,
// BM_Put) and `trovask top` in the project of `okvgen bench DIR 10 100 100
// 10 10` of this build and of one whose record table gives no record the
// integer form (_dmIntLetterCount -1) or whose _dmPackIntRuns hands its
// fields to _dmPackInts, run in turn.
#include <bit>
#include <cstdint>
#include <cstring>

#include "dmint.h"
#include "dmpackbuf.h"
#include "dmpackform.h"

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

// Nibbles at the top of a word, the first highest, and their count times
// four.
struct Form {
    std::uint64_t top;
    unsigned bits;
};
// The n (1 to 15) nibbles at the bottom of seq, the first highest.
DM_PACK_INLINE Form low_nibbles(std::uint64_t seq, unsigned n) { return {seq << (64 - 4 * n), 4 * n}; }

// An integer field after an emitted one: the lead (14, or 13 when it is
// negative), then the base-13 digits of its magnitude, least significant
// first, three a lookup; the most significant zeros, at the bottom, are
// cut by their count, but one digit stays (0 is stored as the digit 0).
// Six digits hold every magnitude below 13^6 (4826809), which is where
// coordinates live; longer ones take the nine-digit form, out of line.
// -2147483648 has no stored form; it is written as -2147483647.
// sign: all ones for a negative value; mag: its magnitude as 32 bits.
[[gnu::noinline]] Form long_form(std::uint32_t sign, std::uint32_t mag) {
    mag -= mag >> 31;
    const std::uint32_t q = mag / 2197, c = mag / 4826809;
    const std::uint64_t top = std::uint64_t{DM_NIB_SEP + sign} << 60 |
                              std::uint64_t{digit_table.three[mag - q * 2197]} << 48 |
                              std::uint64_t{digit_table.three[q - c * 2197]} << 36 |
                              std::uint64_t{digit_table.three[c]} << 24;
    return {top, 64 - (static_cast<unsigned>(std::countr_zero(top)) & ~3u)};
}
DM_PACK_INLINE Form field_form(int v) {
    const std::uint32_t sign = static_cast<std::uint32_t>(v >> 31);
    const std::uint32_t mag = (static_cast<std::uint32_t>(v) ^ sign) - sign;
    const std::uint32_t q = mag / 2197;
    if (q >= 2197) [[unlikely]]
        return long_form(sign, mag);
    const std::uint64_t top = std::uint64_t{DM_NIB_SEP + sign} << 60 |
                              std::uint64_t{digit_table.three[mag - q * 2197]} << 48 |
                              std::uint64_t{digit_table.three[q]} << 36;
    return {top, 64 - (static_cast<unsigned>(std::countr_zero(top | std::uint64_t{1} << 56)) & ~3u)};
}
// The first field of a record (sep false) has a lead only when it is
// negative.
DM_PACK_INLINE Form first_form(int v, bool sep) {
    const Form f = field_form(v);
    const unsigned drop = sep || v < 0 ? 0 : 4;
    return {f.top << drop, f.bits - drop};
}

// The end nibble of a record, after a padding 14 when no half byte is
// pending (bits: the bits gathered, see Gather).
DM_PACK_INLINE Form end_form(unsigned bits) {
    const unsigned half = bits & 4;
    return {std::uint64_t{DM_NIB_SEP << 4 | DM_NIB_END} << 56 << half, 8 - half};
}

// Nibbles on their way to the bytes at p: those not yet stored gather at
// the top of a word; a store puts its eight bytes at p and moves p on by
// the whole bytes among them, keeping a pending half byte at the top. The
// bytes past p are overwritten by what follows. At most 15 nibbles are
// gathered, so that no shift reaches 64.
struct Gather {
    unsigned char *p;
    std::uint64_t acc = 0;
    unsigned bits = 0;  // of acc in use, four a nibble

    DM_PACK_INLINE void append(Form f) {
        acc |= f.top >> bits;
        bits += f.bits;
    }
    DM_PACK_INLINE void store() {
        _dmStoreWord(p, acc);
        p += bits >> 3;
        acc <<= bits & ~7u;
        bits &= 4;
    }
    DM_PACK_INLINE void put(Form f) {
        append(f);
        store();
    }
};

// The index of the last of the n values that is not 0, -1 for none;
// unrolled, so that a constant n reads every value from its place.
template <class Value>
DM_PACK_INLINE int last_non_zero(Value value, int n) {
#pragma GCC unroll 12
    for (int i = n - 1; i >= 0; --i)
        if (value(i)) return i;
    return -1;
}

// The D fields value(0) to value(last) of a run of at most N, the first
// with its lead as first_form(sep) gives it: two fields a store, as the
// forms of values below 13^6 take at most seven nibbles each. The last
// field may be left gathered and not yet stored.
template <int N, class Value>
DM_PACK_INLINE void gather_run(Gather &g, Value value, int last, bool sep) {
    g.append(first_form(value(0), sep));
#pragma GCC unroll 12
    for (int i = 0; i < N - 1; i += 2) {
        if (i >= last) break;
        const Form b = field_form(value(i + 1));
        if (g.bits + b.bits > 60) [[unlikely]]  // after a long form only
            g.store();
        g.put(b);
        if (i + 2 > last) break;
        g.append(field_form(value(i + 2)));
    }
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
// bytes so far over and goes on in a new one.
class Packer {
public:
    // local: the caller's buffer of kLocal bytes, outside the object, so
    // that the object never escapes and its state stays in registers.
    Packer(FILE *fp, unsigned char *local) : fp_(fp), local_(local), area_(acquire(fp, local)), out_{area_.start} {}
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
        out_.put(first_form(v, sep_));
        sep_ = true;
    }

    // A run of n D fields, value(i) the value of field i: the zeros after
    // the last non-zero value are deferred, every other value is emitted at
    // once.
    template <class Value>
    DM_PACK_INLINE void d_run(Value value, int n) {
        const int last = last_non_zero(value, n);
        if (last < 0) {
            zeros_ += n;
            return;
        }
        flush_zeros();
        reserve(5 * static_cast<std::size_t>(last) + 6);
        gather_run<_dmMaxIntFields>(out_, value, last, sep_);
        out_.store();
        sep_ = true;
        zeros_ = n - 1 - last;
    }

    // W: the integer form padded in front to exactly 32 nibbles: 14 and 8
    // nibbles of padding, then 10 that end in the form (of at most 10),
    // three stores whatever the value.
    DM_PACK_INLINE void w(int v) {
        flush_zeros();
        reserve(17);
        const Form f = first_form(v, sep_);
        constexpr std::uint64_t pad = 0xEEEEEEEEEEEEEEEEull;
        out_.put({pad << 8, 56});
        out_.put({pad << 32, 32});
        const unsigned before = 40 - f.bits;
        out_.put({(pad & ~(~std::uint64_t{0} >> before)) | f.top >> before, 40});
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
            out_.put(low_nibbles(DM_NIB_MINUS << 4, 2));
            sep_ = true;
        } else {
            d(r.ipart);
        }
        d(static_cast<int>(r.b));
        for (int z = r.zeros; z > 0; z -= 14) {
            reserve(7);
            out_.put({0, z < 14 ? 4u * static_cast<unsigned>(z) : 56u});
        }
        return true;
    }

    // S and A: the n characters, two base-13 digits each, seven a store.
    DM_PACK_INLINE void text(const char *s, std::size_t n) {
        flush_zeros();
        reserve(1);
        if (sep_) out_.put(low_nibbles(DM_NIB_SEP, 1));
        sep_ = true;
        for (std::size_t i = 0; i < n; i += 7) {
            const std::size_t k = n - i < 7 ? n - i : 7;
            reserve(k);
            std::uint64_t seq = 0;
            for (std::size_t j = 0; j < k; ++j) seq = seq << 8 | digit_table.chars[static_cast<unsigned char>(s[i + j])];
            out_.put(low_nibbles(seq, 2 * static_cast<unsigned>(k)));
        }
    }

    // C: the raw nibbles of the byte; the next field has no separator.
    DM_PACK_INLINE void chr(int c) {
        flush_zeros();
        reserve(2);
        if (sep_) out_.put(low_nibbles(DM_NIB_SEP, 1));
        sep_ = false;
        out_.put(low_nibbles(static_cast<unsigned>(c) & 0xFFu, 2));
    }

    // The end of the record; the deferred zeros are dropped. 0, or -1 when
    // the file's error indicator is set.
    DM_PACK_INLINE int finish() {
        reserve(1);
        out_.put(end_form(out_.bits));
        hand_over(fp_, area_, out_.p);
        return _dmFileError(fp_) ? -1 : 0;
    }

    // After a failure: the whole bytes go out, a pending half byte is
    // dropped.
    DM_PACK_INLINE void abandon() { hand_over(fp_, area_, out_.p); }

    // Around a call of the hook in the middle of a record: the whole bytes
    // so far go to the file first.
    DM_PACK_INLINE void before_hook() { hand_over(fp_, area_, out_.p); }
    DM_PACK_INLINE void after_hook() {
        area_ = acquire(fp_, local_);
        out_.p = area_.start;
    }

private:
    // Room for `bytes` more bytes and the eight-byte store past them.
    DM_PACK_INLINE void reserve(std::size_t bytes) {
        if (static_cast<std::size_t>(area_.end - out_.p) < bytes + 8) {
            area_ = renew(fp_, area_, out_.p, local_);
            out_.p = area_.start;
        }
    }

    // Each deferred zero: a separator when a field has been emitted, then
    // the digit 0.
    DM_PACK_INLINE void flush_zeros() {
        if (!zeros_) return;
        if (!sep_) {
            reserve(1);
            out_.put({0, 4});
            sep_ = true;
            --zeros_;
        }
        while (zeros_) {
            const int k = zeros_ < 7 ? zeros_ : 7;
            reserve(static_cast<std::size_t>(k));
            out_.put(low_nibbles(0xE0E0E0E0E0E0E0ull >> (8 * (7 - k)), 2u * k));
            zeros_ -= k;
        }
    }

    FILE *fp_;
    unsigned char *local_;
    Area area_;
    Gather out_;         // into the area; no pending nibbles between fields but a half byte
    bool sep_ = false;   // a field has been emitted in this record
    int zeros_ = 0;      // deferred zero fields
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

// The longest record of D fields, and the eight-byte store past it.
constexpr std::size_t kIntRecordRoom = (_dmMaxIntFields * (DM_MAX_DIGITS + 1) + 2) / 2 + 8;

// A whole record of n (at most N) D fields at p, which has room for
// kIntRecordRoom bytes, value(i) the value of field i: the end of its
// bytes.
template <int N, class Value>
DM_PACK_INLINE unsigned char *put_ints(unsigned char *p, Value value, int n) {
    Gather out{p};
    const int last = last_non_zero(value, n);
    if (last >= 0) gather_run<N>(out, value, last, false);
    out.put(end_form(out.bits));
    return out.p;
}

// The same record into a buffer of its own that goes to the file with one
// call, where the file's buffer has too little room.
template <int N, class Value>
[[gnu::noinline]] int pack_ints_aside(FILE *fp, Value value, int n) {
    unsigned char local[kIntRecordRoom];
    _dmPutBytes(fp, local, static_cast<std::size_t>(put_ints<N>(local, value, n) - local));
    return _dmFileError(fp) ? -1 : 0;
}

// The record into the file's buffer where it has room for the longest one,
// else aside.
template <int N, class Value>
DM_PACK_INLINE int pack_ints(FILE *fp, Value value, int n) {
    if (_dmBufferRoom(fp) < kIntRecordRoom) [[unlikely]]
        return pack_ints_aside<N>(fp, value, n);
    _dmBufferPutTo(fp, put_ints<N>(_dmBufferPut(fp), value, n));
    return _dmFileError(fp) ? -1 : 0;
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
    return pack_ints<_dmMaxIntFields>(fp, [fields](int i) { return int_at(fields[i]); }, n);
}

template <int A, int B>
int _dmPackIntRuns(FILE *fp, const int *a, const int *b) {
    return pack_ints<A + B>(fp, [a, b](int i) { return i < A ? a[i] : b[i - A]; }, A + B);
}
template int _dmPackIntRuns<5, 0>(FILE *fp, const int *a, const int *b);
template int _dmPackIntRuns<5, 4>(FILE *fp, const int *a, const int *b);
