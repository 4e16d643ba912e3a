// The 128-bit window of the packed reader: a run of up to eleven D fields
// read in one pass, its nibbles spread over bytes with 128-bit vectors and
// its fields taken from the stops among them, two values summed at once.
// The reader of dmpackget.cpp hands it a run where dmpackforms.h holds it
// (the native build on x86-64) and the file's buffer holds its 64 bytes;
// the simplest form beside it is that reader's field-by-field one, which
// takes every run the window leaves and every run of the other builds.
//
// Earned, against the field-by-field reader in the same native build
// (ratio of times, median of alternating runs on AMD Zen 3): the
// expander's 10,000,000 boxes read back (okvgen count) 0.66 of the
// processor time; dmGetDesignData of a GEO_BXX 0.46, GEO_BOX 0.49,
// GEO_TERM 0.41, GEO_MC 0.44, GEO_FMT20 0.43, GEO_SPEC 0.58, GEO_INFO (the
// digits of W fields) 0.88; formats with few D fields (GEO_TID,
// GEO_NOR_POINT, the circuit formats) 0.92 to 1.0. The expander itself
// writes runs and reads none. Measured with build-bench/bench/dmpack_bench
// and dmformat_bench (BM_GetDesignData, BM_Get) run in turn as they are and
// with OKV_PACK_VECTORS=0, and with `okvgen count DIR/bench top` after
// `trovask top` in the project of `okvgen bench DIR 10 100 100 10 10`, of
// this build and of one whose _dmPackVectors starts at 0, run in turn.
#ifndef DESIGNDATA_DMPACKWIN_H
#define DESIGNDATA_DMPACKWIN_H

#include "dmpackforms.h"

#if DM_PACK_WINDOW

#include <emmintrin.h>

#include <bit>
#include <cstddef>
#include <cstdint>

#include "dmpackform.h"

// The most D fields of a run the window reads.
constexpr int DM_WINDOW_RUN = 11;

// The bytes the window reads from the current one on: each field takes at
// most one lead and eight digits in it (a longer one is left to the
// field-by-field reader), so DM_WINDOW_RUN fields fit into 128 nibbles with
// the nibble after them.
constexpr std::ptrdiff_t DM_WINDOW_BYTES = 64;

// The bytes of a word that hold k digits, the first in the lowest.
constexpr std::uint64_t _dmDigitMask[9] = {0,           0xFF,           0xFFFF,           0xFFFFFF, 0xFFFFFFFF,
                                           0xFFFFFFFFFF, 0xFFFFFFFFFFFF, 0xFFFFFFFFFFFFFF, ~std::uint64_t{0}};

// The nibbles of the bytes from base, one per byte, and a bit per nibble
// that is not a digit (13, 14 or 15): where the fields of a run of D
// letters begin and end. 16 bytes a step, so 128 nibbles are at hand after
// four. Each step clears the eight bytes after its nibbles, so that the
// digits of a field can be loaded as a word before the next step is taken.
struct _DmNibbleWindow {
    unsigned char nib[128 + 8];

    // The nibbles of step k (32 * k to 32 * k + 31) and their stop bits.
    // PadAsDigit: a byte 14 15 (the padding before the end, or an empty
    // last field) reads as a digit 0 and the end. Where no field of
    // another letter follows, the values are the same (a 0 as the most
    // significant digit adds nothing), and a padded record takes no more
    // steps than one without padding.
    template <bool PadAsDigit>
    DM_PACK_INLINE std::uint32_t expand(const unsigned char *base, int k) {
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
    }

    // The k (at most 8) digits from nibble s as the bytes of a word, the
    // first digit in the lowest byte.
    DM_PACK_INLINE std::uint64_t digits(std::ptrdiff_t s, std::ptrdiff_t k) const {
        return _dmLoadLowFirst(nib + s) & _dmDigitMask[k];
    }
};

// The value of the digit bytes of x, the first the least significant,
// summed in pairs and quadruples in the lanes of one word.
DM_PACK_INLINE std::uint32_t _dmWindowValue(std::uint64_t x) {
    x = (x & 0x00FF00FF00FF00FFull) + (x >> 8 & 0x00FF00FF00FF00FFull) * 13;
    x = (x & 0x0000FFFF0000FFFFull) + (x >> 16 & 0x0000FFFF0000FFFFull) * 169;
    return static_cast<std::uint32_t>(x) + static_cast<std::uint32_t>(x >> 32) * 28561u;
}

// The same for two fields, the first digit the least
// significant, one field in each half of a vector: pairs in 16-bit lanes,
// quadruples in 32-bit lanes, octets in 64-bit.
DM_PACK_INLINE void _dmWindowValues(std::uint64_t x0, std::uint64_t x1, std::uint32_t &v0, std::uint32_t &v1) {
    __m128i x = _mm_set_epi64x(static_cast<long long>(x1), static_cast<long long>(x0));
    // The factor 13 is hidden from the compiler, which would otherwise
    // multiply by shifts and adds: more instructions than the one multiply.
    __m128i thirteen = _mm_set1_epi16(13);
    __asm__("" : "+x"(thirteen));
    x = _mm_add_epi16(_mm_and_si128(x, _mm_set1_epi16(0x00FF)), _mm_mullo_epi16(_mm_srli_epi16(x, 8), thirteen));
    x = _mm_madd_epi16(x, _mm_set1_epi32(169 << 16 | 1));
    x = _mm_add_epi64(_mm_and_si128(x, _mm_set1_epi64x(0xFFFFFFFF)),
                      _mm_mul_epu32(_mm_srli_epi64(x, 32), _mm_set1_epi32(28561)));
    v0 = static_cast<std::uint32_t>(_mm_cvtsi128_si32(x));
    v1 = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(x, 8)));
}

// Where a reader stands: the byte that holds its current nibble, which half
// of it that is (0 the high, 1 the low) and the nibble's value.
struct _DmWindowAt {
    const unsigned char *byte;
    std::ptrdiff_t half;
    unsigned nibble;
};

// n (1 to DM_WINDOW_RUN) D fields from the current nibble at `at`, as the
// field-by-field rule reads them, into *target(0) to *target(n - 1), where
// DM_WINDOW_BYTES bytes from at.byte on may be read. False, with nothing
// consumed, where a field has nine digits or more or the run reaches past
// those bytes (the field-by-field reader then reads or reports it); else
// `at` is moved to the nibble that ended the last field read, and
// field_read set once a field has been. After the first field every field
// starts at the non-digit that ended the one before, so the stops are taken
// in turn; the values of two fields are summed at once. A W field
// (SkipSeparator false) has no separator to pass over; a record of D fields
// alone reads its padding as a digit (PadAsDigit). The targets up to the
// one that fails may have been written when it gives false.
template <bool SkipSeparator, bool PadAsDigit, class Target>
DM_PACK_INLINE bool _dmWindowRun(_DmWindowAt &at, bool &field_read, Target target, int n) {
    const unsigned char *base = at.byte;
    _DmNibbleWindow win;
    std::ptrdiff_t t = at.half;  // the current nibble
    // The first field: a lead 13 or the separator after a field already
    // read is passed over; else its digits start at once.
    unsigned c = at.nibble;
    std::ptrdiff_t s = t + (c == DM_NIB_MINUS || (SkipSeparator && field_read));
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
            _dmWindowValues(win.digits(s0, t0 - s0), win.digits(s, t1 - s), v0, v1);
            *target(j) = signed_value(v0, m0);
            *target(j + 1) = signed_value(v1, minus);
            c = win.nib[t1];
            minus = minus_after(c);
            t = t1;
            s = t1 + 1;
            j += 2;
        } else {
            *target(j++) = signed_value(_dmWindowValue(win.digits(s0, t0 - s0)), m0);
        }
    }
    if (j > 0) field_read = true;
    for (; j < n; ++j) *target(j) = 0;
    // The nibble that ended the last field becomes the current one.
    at = {base + (t >> 1), t & 1, c};
    return true;
}

#endif

#endif
