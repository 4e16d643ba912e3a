// Which forms of the packed encoding a build holds: the one place where
// they are chosen. The CMake option OKV_PACK_FORMS names the build:
//   native    every form the compiler targets (the default);
//   scalar    the file's stdio buffer read and written in place and no
//             vector instruction: what a system with the GNU C library on
//             a processor without x86 vectors gets;
//   portable  one standard call per byte (a record written with one call)
//             and no vector instruction: what a system with another C
//             library gets.
// The forms beside the simplest ones, each in its own file, which says
// what it earned and how that is measured:
//   dmpackbuf.h  the stdio buffer in place (native and scalar, with the GNU
//                C library), beside one standard call per byte;
//   dmpackwin.h  the 128-bit window of a run of D fields (native on
//                x86-64), beside the field-by-field reader of dmpackget.cpp.
// At run time the reader hands a run of D fields, or a W field's digits, to
// the window where the window is in use (_dmPackVectors), the file's buffer
// holds its bytes and the run is not a record of one D field alone
// (Unpacker::window_run); the window leaves a field of nine digits or more
// to the field-by-field reader. The writer encodes into the file's buffer
// where it has room, else into a buffer of its own handed over with one
// call (acquire in dmpackput.cpp).
#ifndef DESIGNDATA_DMPACKFORMS_H
#define DESIGNDATA_DMPACKFORMS_H

#include <cstdio>

#include "designdata/internal.h"

// DM_PACK_BUFFER: the stdio buffer in place; DM_PACK_WINDOW: the 128-bit
// window. Either is 1 or 0.
#if defined(__GLIBC__) && !defined(DM_PACK_FORMS_PORTABLE)
#define DM_PACK_BUFFER 1
#else
#define DM_PACK_BUFFER 0
#endif
#if defined(__SSE2__) && !defined(DM_PACK_FORMS_PORTABLE) && !defined(DM_PACK_FORMS_SCALAR)
#define DM_PACK_WINDOW 1
#else
#define DM_PACK_WINDOW 0
#endif

// The vector forms this build holds; every processor its compiler targets
// runs them.
constexpr unsigned DM_PACK_VECTORS_HELD = DM_PACK_WINDOW ? DM_VECTOR_WINDOW : 0;

#endif
