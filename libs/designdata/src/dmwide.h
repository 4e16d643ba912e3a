// Records of D fields alone written and read with 512-bit vectors, where
// the processor has the byte permutes and compresses they need
// (dmwideput.cpp, dmwideget.cpp); the scalar writer and reader of
// dmpackput.cpp and dmpackget.cpp take every record these leave. Built on
// x86-64 in the native build (the CMake option OKV_PACK_FORMS).
#ifndef DESIGNDATA_DMWIDE_H
#define DESIGNDATA_DMWIDE_H

#include "dmint.h"

#if defined(__x86_64__) && defined(__GNUC__) && !defined(DM_PACK_FORMS_PORTABLE) && !defined(DM_PACK_FORMS_SCALAR)
#define DM_WIDE_FORMS 1
// The instruction sets the vector forms are compiled for.
#define DM_WIDE_TARGET                                                                                 \
    __attribute__((target("avx512f,avx512bw,avx512vl,avx512cd,avx512dq,avx512vbmi,avx512vbmi2,bmi,bmi2," \
                          "popcnt,lzcnt")))
#else
#define DM_WIDE_FORMS 0
#define DM_WIDE_TARGET
#endif

// True when the processor (and the system, which saves the vector state)
// runs the vector forms.
inline bool _dmWideVectorsSupported() {
#if DM_WIDE_FORMS
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512cd") &&
           __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vbmi") &&
           __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("bmi2") &&
           __builtin_cpu_supports("popcnt");
#else
    return false;
#endif
}
// Whether the vector forms are used; set at start. Tests clear it to run
// the scalar forms on the same records.
inline bool _dmWideVectors = _dmWideVectorsSupported();

// The vector forms write and read the 32 bytes from a record's first; they
// store up to DM_WIDE_VALUES values.
constexpr std::ptrdiff_t DM_WIDE_BYTES = 32;
constexpr int DM_WIDE_VALUES = 16;

// The record of the n (0 to _dmMaxIntFields) D fields of the table at out,
// its end included. Returns the record's bytes, or 0 when a value has eight
// digits or more or the record would take more than 32 bytes.
int _dmPutIntsWide(unsigned char *out, const _DmField *fields, int n);
// The same for the fields of _dmPackIntRuns: A from a, then B from b.
template <int A, int B>
DM_WIDE_TARGET int _dmPutIntRunsWide(unsigned char *out, const int *a, const int *b);

// n (1 to _dmMaxIntFields) D fields of the record that starts at base, as
// the scalar reader reads them (a byte 14 15, the padding, reads as a
// digit 0 and the end: the same value), into out[0] to out[n - 1] (those
// up to DM_WIDE_VALUES may be overwritten). Returns the bytes of the record
// up to its end, which the scalar reader consumes; 0, with nothing stored,
// when the record has more fields than n, its end is not among its first 63
// nibbles or a field has nine digits or more.
int _dmGetIntsWide(const unsigned char *base, int n, int *out);

#endif
