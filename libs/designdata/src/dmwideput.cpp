// The vector writer of records of D fields alone: every field's stored form
// at once, one lane a field, compressed into the record's nibbles. The
// scalar writer of dmpackput.cpp takes the records it leaves.
#include <cstdint>
#include <utility>

#include "dmwide.h"

#if DM_WIDE_FORMS
// The compiler's own vector headers leave the unused lanes of some results
// undefined on purpose, which its flow warnings take for a fault.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#endif

#if DM_WIDE_FORMS

namespace {

// Magnitudes below 13^7 have at most seven digits: with their lead they
// fill the eight bytes of a lane, one nibble a byte.
constexpr long long kSevenDigits = 62748517;

// mag / 13^k exactly for mag below 2^26, by a multiply and a shift.
DM_WIDE_TARGET inline __m512i quotient_of(__m512i mag, unsigned m, int s) {
    return _mm512_srli_epi64(_mm512_mul_epu32(mag, _mm512_set1_epi64(m)), static_cast<unsigned>(s));
}

// The stored form of the fields of up to eight lanes of v, one in the low
// half of each 64-bit lane (the high half 0): the lead at byte 0 (13
// minus, 14 separator), then the base-13 digits, least significant first,
// one a byte; in *keep a bit for every byte of the forms of the lanes
// stored (those of the lanes left out clear; the lead of the first field
// of a record, when first, only when it is negative). False when a
// magnitude is too large.
DM_WIDE_TARGET inline bool lane_forms(__m512i v, __mmask8 stored, bool first, __m512i *form,
                                      __mmask64 *keep) {
    const __mmask8 negative = _mm512_test_epi64_mask(v, _mm512_set1_epi64(0x80000000));
    const __m512i mag = _mm512_abs_epi32(v);
    if (_mm512_cmpge_epi64_mask(mag, _mm512_set1_epi64(kSevenDigits))) return false;
    // With d_k = q_k - 13 q_(k+1), the digits at bytes 1 to 7 come to
    // (mag << 8) + 243 * (the sum of q_k << 8k, k from 1 to 6).
    const __m512i t = _mm512_add_epi64(
        _mm512_add_epi64(_mm512_add_epi64(_mm512_slli_epi64(quotient_of(mag, 2643056798u, 35), 8),
                                          _mm512_slli_epi64(quotient_of(mag, 3252992982u, 39), 16)),
                         _mm512_add_epi64(_mm512_slli_epi64(quotient_of(mag, 4003683670u, 43), 24),
                                          _mm512_slli_epi64(quotient_of(mag, 2463805336u, 46), 32))),
        _mm512_add_epi64(_mm512_slli_epi64(quotient_of(mag, 3032375798u, 50), 40),
                         _mm512_slli_epi64(quotient_of(mag, 3732154828u, 54), 48)));
    const __m512i digits = _mm512_add_epi64(_mm512_slli_epi64(mag, 8),
                                            _mm512_mullo_epi64(t, _mm512_set1_epi64(243)));
    const __m512i lead = _mm512_mask_blend_epi64(negative, _mm512_set1_epi64(14), _mm512_set1_epi64(13));
    *form = _mm512_or_si512(digits, lead);
    // The form runs to its last non-zero digit, at least one digit (0 is
    // stored as one): the bytes below the top zero bytes of digits | 1 << 8.
    const __m512i top = _mm512_lzcnt_epi64(_mm512_or_si512(digits, _mm512_set1_epi64(0x100)));
    __m512i bytes = _mm512_maskz_srlv_epi64(stored, _mm512_set1_epi64(-1),
                                            _mm512_and_si512(top, _mm512_set1_epi64(~7LL)));
    if (first)
        bytes = _mm512_mask_and_epi64(bytes, static_cast<__mmask8>(~negative & 1), bytes,
                                      _mm512_set1_epi64(~0xFFLL));
    *keep = _mm512_test_epi8_mask(bytes, bytes);
    return true;
}


// The record of the N fields in the lanes of lo (fields 0 to 7) and hi (8
// to 15), one in the low half of each 64-bit lane, the lanes past them 0.
template <int N>
[[gnu::always_inline]] DM_WIDE_TARGET inline int put_lanes(unsigned char *out, __m512i lo, __m512i hi) {
    // The zeros after the last non-zero field are not stored.
    unsigned non_zero = _mm512_test_epi64_mask(lo, lo);
    if (N > 8) non_zero |= unsigned{_mm512_test_epi64_mask(hi, hi)} << 8;
    const unsigned fields = 32 - _lzcnt_u32(non_zero);
    __m512i form;
    __mmask64 keep;
    if (!lane_forms(lo, static_cast<__mmask8>(_bzhi_u32(0xFF, fields)), true, &form, &keep)) return 0;
    __m512i nibbles = _mm512_maskz_compress_epi8(keep, form);
    unsigned count = static_cast<unsigned>(_mm_popcnt_u64(keep));
    if (count > 62) return 0;
    if (N > 8 && __builtin_expect(fields > 8, 0)) {
        __m512i form2;
        __mmask64 keep2;
        if (!lane_forms(hi, static_cast<__mmask8>(_bzhi_u32(0xFF, fields - 8)), false, &form2, &keep2)) return 0;
        const unsigned count2 = static_cast<unsigned>(_mm_popcnt_u64(keep2));
        if (count + count2 > 62) return 0;
        nibbles = _mm512_mask_expand_epi8(nibbles, _bzhi_u64(~0ULL, count + count2) & ~_bzhi_u64(~0ULL, count),
                                          _mm512_maskz_compress_epi8(keep2, form2));
        count += count2;
    }
    // The end, after a padding 14 when the count of nibbles is even: from
    // 14 15 repeated, the nibble at the count and the odd one from there.
    nibbles = _mm512_mask_mov_epi8(nibbles, std::uint64_t{1} << count | std::uint64_t{1} << (count | 1),
                                   _mm512_set1_epi16(0x0F0E));
    // Two nibbles a byte, the first in the high half.
    const __m512i pairs = _mm512_maddubs_epi16(nibbles, _mm512_set1_epi16(0x0110));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), _mm512_cvtepi16_epi8(pairs));
    return static_cast<int>(count / 2 + 1);
}

// The record of N fields, value(l) the value of field l. Each value is
// loaded alone: the caller has just stored them, and a wider load would
// wait until those stores reach the cache.
template <int N, class Value>
[[gnu::always_inline]] DM_WIDE_TARGET inline int put_values(unsigned char *out, Value value) {
    static_assert(N <= 16);
    const auto field = [value](int l) { return l < N ? value(l) : 0; };
    const __m512i lo = _mm512_set_epi32(0, field(7), 0, field(6), 0, field(5), 0, field(4), 0, field(3), 0,
                                        field(2), 0, field(1), 0, field(0));
    const __m512i hi = N > 8 ? _mm512_set_epi32(0, field(15), 0, field(14), 0, field(13), 0, field(12), 0,
                                                field(11), 0, field(10), 0, field(9), 0, field(8))
                             : _mm512_setzero_si512();
    return put_lanes<N>(out, lo, hi);
}

template <int N>
DM_WIDE_TARGET int put_fields(unsigned char *out, const _DmField *fields) {
    return put_values<N>(out, [fields](int l) { return *static_cast<const int *>(fields[l].addr); });
}

template <int... N>
int put_fields_of(unsigned char *out, const _DmField *fields, int n, std::integer_sequence<int, N...>) {
    using Put = int (*)(unsigned char *, const _DmField *);
    static constexpr Put put[] = {put_fields<N>...};
    return put[n](out, fields);
}

}  // namespace

int _dmPutIntsWide(unsigned char *out, const _DmField *fields, int n) {
    return put_fields_of(out, fields, n, std::make_integer_sequence<int, _dmMaxIntFields + 1>());
}

template <int A, int B>
DM_WIDE_TARGET int _dmPutIntRunsWide(unsigned char *out, const int *a, const int *b) {
    return put_values<A + B>(out, [a, b](int l) { return l < A ? a[l] : b[l - A]; });
}

#else

int _dmPutIntsWide(unsigned char *, const _DmField *, int) { return 0; }

template <int A, int B>
int _dmPutIntRunsWide(unsigned char *, const int *, const int *) {
    return 0;
}

#endif

template int _dmPutIntRunsWide<5, 0>(unsigned char *out, const int *a, const int *b);
template int _dmPutIntRunsWide<5, 4>(unsigned char *out, const int *a, const int *b);
