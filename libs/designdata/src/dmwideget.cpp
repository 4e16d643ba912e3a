// The vector reader of records of D fields alone: the first 63 nibbles of a
// record in the lanes of one register, its fields and end in one pass
// without a branch per field; the scalar reader of dmpackget.cpp takes
// every record this leaves.
#include <cstdint>

#include "dmwide.h"

#if DM_WIDE_FORMS
#include <immintrin.h>


namespace {

// Eight bytes per field, for fields 0 to 7 and for 8 to 15: the field and
// the digit of each byte, from 1; the weights of digit pairs and of pairs
// of pairs. One copy per half, so that each half takes them from memory.
struct Octets {
    alignas(64) unsigned char field[64];
    alignas(64) unsigned char digit[64];
    alignas(64) unsigned char weight13[64];
    alignas(64) std::uint16_t weight169[32];
};

// Lane q of the nibble register holds the nibble q - 1 places after the
// first one, the high half of the record's first byte. Lane 0, before it,
// repeats the first nibble; its compares make it the boundary of field 0
// unless that field has a lead 13.
struct WideTables {
    // The 32 bytes are loaded twice into a register; where a lane of the
    // upper copy is 14 15, its first half (a padding read as a digit 0)
    // is cleared, and the cleared 0 bytes of the lower copy stay 0.
    alignas(64) unsigned char pad[64];
    // Words of the upper copy shift by 4: the upper copy gives the first
    // halves, the lower copy the second halves.
    alignas(64) std::uint16_t half_shift[32];
    alignas(64) unsigned char low4[64];
    // The byte of the two copies each lane takes.
    alignas(64) unsigned char spread[64];
    // Lane 0 compares as the first nibble xor 13, not above 0 only for a
    // lead 13, and never as an end.
    alignas(64) unsigned char lead[64];
    alignas(64) unsigned char stop_above[64];
    alignas(64) unsigned char end[64];
    alignas(64) unsigned char iota[64];
    // Above 9 for fields 0 to 7: a field of nine digits or more; above 1
    // for fields 8 to 10: a field with digits, which the second register
    // takes.
    alignas(64) unsigned char too_long_or_high[64];
    alignas(64) unsigned char nine[64];
    alignas(64) unsigned char minus[64];
    alignas(64) Octets octets[2];
    // The words of the two sums of four digits of each field side by side,
    // fields 0 to 7 from one register and 8 to 15 from the other.
    alignas(64) std::uint16_t pairs[32];
    // The weights of the last sum, the second 13^4; negated for a negative
    // field.
    alignas(64) std::uint16_t weights[2][32];

    constexpr WideTables()
        : pad(), half_shift(), low4(), spread(), lead(), stop_above(), end(), iota(), too_long_or_high(),
          nine(), minus(), octets(), pairs(), weights() {
        for (int q = 0; q < 64; ++q) {
            pad[q] = q < 32 ? 0x00 : 0xEF;
            low4[q] = static_cast<unsigned char>(q & 15);
            const int p = (q == 0 ? 1 : q) - 1;
            spread[q] = static_cast<unsigned char>((p >> 1) + (p & 1 ? 0 : 32));
            lead[q] = q == 0 ? 13 : 0;
            stop_above[q] = q == 0 ? 0 : 12;
            end[q] = q == 0 ? 0xFF : 15;
            iota[q] = static_cast<unsigned char>(q);
            too_long_or_high[q] = q >= 8 && q < 16 ? 1 : 9;
            nine[q] = 9;
            minus[q] = 13;
            for (int h = 0; h < 2; ++h) {
                octets[h].field[q] = static_cast<unsigned char>((q >> 3) + 8 * h);
                octets[h].digit[q] = static_cast<unsigned char>((q & 7) + 1);
                octets[h].weight13[q] = q & 1 ? 13 : 1;
            }
        }
        for (int w = 0; w < 32; ++w) {
            half_shift[w] = w < 16 ? 0 : 4;
            for (Octets &o : octets) o.weight169[w] = w & 1 ? 169 : 1;
            pairs[w] = static_cast<std::uint16_t>((w >> 4) * 32 + (w & 15) / 2 * 4 + (w & 1) * 2);
            weights[0][w] = w & 1 ? 28561 : 1;
            weights[1][w] = static_cast<std::uint16_t>(w & 1 ? 0x10000 - 28561 : 0xFFFF);
        }
    }
};
constexpr WideTables tables;

// The tables through a pointer whose target the compiler does not know:
// knowing their values, it would build the constants in registers, an
// instruction or two each where a memory operand costs none.
inline const WideTables &opaque_tables() {
    const WideTables *p = &tables;
    __asm__("" : "+r"(p));
    return *p;
}

DM_WIDE_TARGET inline __m512i load(const void *p) { return _mm512_load_si512(p); }

// The unmasked permute, spelt with a full mask: the unmasked intrinsic
// merges into an undefined register, which g++ 12 warns of.
DM_WIDE_TARGET inline __m512i permute(__m512i index, __m512i table) {
    return _mm512_maskz_permutexvar_epi8(~__mmask64{0}, index, table);
}

// The two sums of four digits, the first the least significant, of the
// eight fields whose leads are at b and whose ends are at next, by their
// index in o.field. Bytes past a field's end are cleared, so the fields
// after the end of the record, whose leads and ends the compress left 0,
// are 0.
DM_WIDE_TARGET inline __m512i field_quads(__m512i nib, __m512i b, __m512i next, const Octets &o) {
    const __m512i field = load(o.field);
    const __m512i at = _mm512_add_epi8(permute(field, b), load(o.digit));
    const __mmask64 digits = _mm512_cmplt_epu8_mask(at, permute(field, next));
    const __m512i x = _mm512_maskz_permutexvar_epi8(digits, at, nib);
    return _mm512_madd_epi16(_mm512_maddubs_epi16(x, load(o.weight13)), load(o.weight169));
}

}  // namespace

DM_WIDE_TARGET int _dmGetIntsWide(const unsigned char *base, int n, int *out) {
    const WideTables &wide = opaque_tables();
    if (__builtin_expect(static_cast<unsigned>(n) - 1 >= unsigned{_dmMaxIntFields}, 0)) return 0;
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(base));
    // The bytes up to the one of the end, told from the bytes themselves
    // (the first with a half 15): the read of the next record waits for
    // this count alone, not for the fields.
    const std::uint32_t end_bytes =
        _mm256_cmpge_epu8_mask(bytes, _mm256_set1_epi8(static_cast<char>(0xF0))) |
        _mm256_cmpeq_epi8_mask(_mm256_or_si256(bytes, _mm256_set1_epi8(static_cast<char>(0xF0))),
                               _mm256_set1_epi8(static_cast<char>(0xFF)));
    const int used = static_cast<int>(_tzcnt_u32(end_bytes)) + 1;
    // The nibbles: the first halves of the 32 bytes in the upper copy, the
    // second halves in the lower one, then spread over the lanes in order.
    const __m512i raw = _mm512_maskz_broadcast_i64x4(0xFF, bytes);
    const __mmask64 keep = _mm512_cmpneq_epi8_mask(raw, load(wide.pad));
    const __m512i halves =
        _mm512_maskz_permutexvar_epi8(keep, _mm512_srlv_epi16(raw, load(wide.half_shift)), load(wide.low4));
    const __m512i nib = permute(load(wide.spread), halves);

    // The boundaries: lane 0 (unless field 0 has a lead 13) and every
    // non-digit; the stop is boundary n, or the end where it comes first.
    const __m512i lanes = _mm512_xor_si512(nib, load(wide.lead));
    const std::uint64_t bounds = _mm512_cmpgt_epu8_mask(lanes, load(wide.stop_above));
    const std::uint64_t ends = _mm512_cmpeq_epi8_mask(lanes, load(wide.end));
    const std::uint64_t one_past = std::uint64_t{1} << n;
    const std::uint64_t at = _blsi_u64(_pdep_u64(one_past, bounds) | ends);
    // A record of more fields than n, or one whose stop is not in the
    // lanes, is left to the scalar reader.
    if (__builtin_expect(!(at & ends), 0)) return 0;

    // b[j]: the lead (or lane 0) of field j, its digits up to b[j + 1];
    // the boundaries after the end are dropped.
    const __m512i b = _mm512_maskz_compress_epi8(bounds & _blsmsk_u64(ends), load(wide.iota));
    const __m512i next = _mm512_bsrli_epi128(b, 1);
    const std::uint64_t read = one_past - 1;
    const __m512i lengths = _mm512_sub_epi8(next, b);
    // One compare flags both rare cases, which a second look tells apart.
    const std::uint64_t flags = _mm512_mask_cmpgt_epi8_mask(read, lengths, load(wide.too_long_or_high));
    const __mmask16 minus =
        static_cast<__mmask16>(_mm512_cmpeq_epi8_mask(permute(b, nib), load(wide.minus)));
    const __m512i low = field_quads(nib, b, next, wide.octets[0]);
    __m512i high = _mm512_setzero_si512();
    if (__builtin_expect(flags != 0, 0)) {
        // A field of nine digits or more, or fields 8 to 10 in a second
        // register where one of them is read and has digits.
        if (_mm512_mask_cmpgt_epi8_mask(read, lengths, load(wide.nine))) return 0;
        high = field_quads(nib, b, next, wide.octets[1]);
    }
    const __m512i scale = _mm512_mask_mov_epi32(load(wide.weights[0]), minus, load(wide.weights[1]));
    const __m512i values = _mm512_madd_epi16(_mm512_permutex2var_epi16(low, load(wide.pairs), high), scale);
    // Unmasked stores: the loads of the values that follow would wait for
    // a masked one to reach the cache.
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), _mm512_maskz_extracti64x4_epi64(0xF, values, 0));
    if (n > 8) _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 8), _mm512_maskz_extracti32x4_epi32(0xF, values, 2));
    return used;
}

#else

int _dmGetIntsWide(const unsigned char *, int, int *) { return 0; }

#endif
