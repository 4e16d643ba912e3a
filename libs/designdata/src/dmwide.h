// Records of D fields alone written and read with 512-bit vectors, where
// the processor has the byte permutes and compresses they need; the
// general writer and reader of dmpack.cpp take every record these leave.
#pragma once

// True when the processor (and the system, which saves the vector state)
// runs the vector forms; set at start. Tests clear it to run the scalar
// forms on the same records.
inline bool _dmWideVectorsSupported() {
#if defined(__x86_64__) && defined(__GNUC__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512cd") &&
           __builtin_cpu_supports("avx512dq") &&
           __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2") &&
           __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
#else
    return false;
#endif
}
inline bool _dmWideVectors = _dmWideVectorsSupported();

// The instruction sets the vector forms are compiled for.
#define DM_WIDE_TARGET \
    __attribute__((target("avx512f,avx512bw,avx512vl,avx512cd,avx512dq,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt,lzcnt")))

// The writers of a record of D fields at out, its end included; out has
// room for 64 bytes. Each returns the record's bytes, or 0 when a value
// has eight digits or more or the record would take more than 32 bytes
// (the scalar writer then writes it). The fields are A ints from a, then B
// from b;
template <int A, int B>
int _dmPutIntRunsWide(unsigned char *out, const int *a, const int *b);
extern template int _dmPutIntRunsWide<5, 4>(unsigned char *out, const int *a, const int *b);
extern template int _dmPutIntRunsWide<5, 0>(unsigned char *out, const int *a, const int *b);
// or the n (0 to _dmMaxIntFields) int arguments of a call, the first four
// in the eight-byte slots at saved and the rest in those at stack.
int _dmPutArgumentsWide(unsigned char *out, const char *saved, const char *stack, int n);

// n (1 to _dmMaxIntFields) D fields of a record of D fields alone, from
// its first nibble: base is the byte of that nibble, first 0 when it is
// the high half and 1 when it is the low half; base[0] to base[31] can be
// read. The fields as the one-pass reader of dmpack.cpp reads them (a
// byte 14 15 reads as a digit 0 and the end; fields after the end are 0)
// into out[0] to out[n - 1] (out has room for 16 values, of which those
// past n may be overwritten); *stop is the nibble the reader stops at, the
// record's end, counted from the high half of base[0]. Returns the bytes
// from base up to and with that of the end; 0, with nothing stored, when
// the record has more fields than n, its end is not among the first 63
// nibbles or a field read has nine digits or more.
int _dmGetIntsWide(const unsigned char *base, unsigned first, int n, int *out, int *stop);
