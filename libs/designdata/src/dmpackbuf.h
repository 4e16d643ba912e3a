// The stdio buffer of a stream's file as the packed encoding reaches it.
// With the GNU C library, in the native and scalar builds (dmpackforms.h),
// records are encoded straight into the buffer and decoded straight from it
// through its own pointers, the ones its putc_unlocked and getc_unlocked
// move. The simplest form beside it, which the portable build and other C
// libraries take, never sees the buffer: a record is written with one
// standard call and read one call a byte; the buffered form takes that way
// too where the buffer has no room or no byte left.
//
// Earned, against one call a byte in builds without the vector forms
// (scalar against portable, ratio of times, median of alternating runs on
// AMD Zen 3): the expander writing its 10,000,000 boxes 0.65 (wall time),
// reading them back 0.62; dmPutDesignData of a GEO_BXX 0.63, a GEO_BOX
// 0.67, dmGetDesignData 0.66 and 0.71; the other formats 0.32 to 0.92 (a
// read mostly below 0.6). Measured with bench/trovask_limit.sh of a build
// with -DOKV_PACK_FORMS=scalar, BEFORE naming the trovask of one with
// -DOKV_PACK_FORMS=portable (its after/before and read/bread columns), and
// bench/dmpack_bench and bench/dmformat_bench of both builds run in turn.
#ifndef DESIGNDATA_DMPACKBUF_H
#define DESIGNDATA_DMPACKBUF_H

#include <cstddef>
#include <cstdio>

#include "dmpackforms.h"

// Writing: the room left in the buffer, its first free byte, and the
// bytes up to p handed over to the file. Without the buffer there is never
// room, and the writer hands its bytes over with _dmPutBytes.
// Reading: the unread bytes from _dmBufferGet to _dmBufferGetEnd, and the
// bytes up to p taken from the file. Without the buffer there are none, and
// the reader takes its bytes with getc_unlocked.
#if DM_PACK_BUFFER
inline std::size_t _dmBufferRoom(FILE *fp) {
    return static_cast<std::size_t>(fp->_IO_write_end - fp->_IO_write_ptr);
}
inline unsigned char *_dmBufferPut(FILE *fp) { return reinterpret_cast<unsigned char *>(fp->_IO_write_ptr); }
inline void _dmBufferPutTo(FILE *fp, unsigned char *p) { fp->_IO_write_ptr = reinterpret_cast<char *>(p); }
inline const unsigned char *_dmBufferGet(FILE *fp) {
    return reinterpret_cast<const unsigned char *>(fp->_IO_read_ptr);
}
inline const unsigned char *_dmBufferGetEnd(FILE *fp) {
    return reinterpret_cast<const unsigned char *>(fp->_IO_read_end);
}
inline void _dmBufferGetTo(FILE *fp, const unsigned char *p) {
    fp->_IO_read_ptr = const_cast<char *>(reinterpret_cast<const char *>(p));
}
inline bool _dmFileError(FILE *fp) { return ferror_unlocked(fp); }
inline bool _dmFileEnd(FILE *fp) { return feof_unlocked(fp); }
#else
inline std::size_t _dmBufferRoom(FILE *) { return 0; }
inline unsigned char *_dmBufferPut(FILE *) { return nullptr; }
inline void _dmBufferPutTo(FILE *, unsigned char *) {}
inline const unsigned char *_dmBufferGet(FILE *) { return nullptr; }
inline const unsigned char *_dmBufferGetEnd(FILE *) { return nullptr; }
inline void _dmBufferGetTo(FILE *, const unsigned char *) {}
inline bool _dmFileError(FILE *fp) { return std::ferror(fp); }
inline bool _dmFileEnd(FILE *fp) { return std::feof(fp); }
#endif

// n bytes to the file with one call: where the file cannot take them,
// none stay behind in its buffer, so that a later close can succeed (and a
// stream closed in the quit mode be emptied).
inline void _dmPutBytes(FILE *fp, const unsigned char *bytes, std::size_t n) {
    if (n) std::fwrite(bytes, 1, n, fp);
}

#endif
