// Opening of streams: the file of a checked-out cell, which must be a
// regular file and is never written through a link, with a buffer of the
// library's own; the "info2" and "info3" windows into "info", the stream
// name and read-only checks, and the stream table.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dmint.h"

namespace {

_DmHandleTable<DmStreamKey, 128> streams("_dmMk_streamkey", "streams");

// A stream key and the buffer of its file in one allocation: the buffer
// lives as long as the key, which outlives the file.
struct StreamBlock {
    DmStreamKey key;
    char buffer[DM_STREAM_BUFFER];
};
// The table makes the block as the key; the buffer is found behind it.
static_assert(offsetof(StreamBlock, key) == 0);

}  // namespace

int _dmOpenRegular(const char *path, const char *mode) {
    int flags;
    const bool update = mode[0] && std::strchr(mode + 1, '+');
    switch (mode[0]) {
    case 'r': flags = update ? O_RDWR : O_RDONLY; break;
    case 'w': flags = (update ? O_RDWR : O_WRONLY) | O_CREAT; break;
    case 'a': flags = (update ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND; break;
    default: errno = EINVAL; return -1;
    }
    if (std::strchr(mode, 'x')) flags |= O_EXCL;
    if (std::strchr(mode, 'e')) flags |= O_CLOEXEC;
    // What is written, truncated or appended is the file of this name, never
    // one a link there points to.
    if ((flags & O_ACCMODE) != O_RDONLY) flags |= O_NOFOLLOW;
    // Not blocking: opening a FIFO must not wait for its other end.
    int fd = open(path, flags | O_NONBLOCK, 0666);
    if (fd < 0) return -1;
    struct stat st;
    int err = 0;
    if (fstat(fd, &st) != 0)
        err = errno;
    else if (!S_ISREG(st.st_mode))
        err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    // F_SETFL sets O_APPEND, O_NONBLOCK and flags this open never takes:
    // given the open's O_APPEND alone, it clears O_NONBLOCK and leaves the
    // rest as opened, without a call that asks for the flags first.
    else if (fcntl(fd, F_SETFL, flags & O_APPEND) != 0)
        err = errno;
    else if (mode[0] == 'w' && ftruncate(fd, 0) != 0)
        err = errno;
    if (err) {
        close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

namespace {

// The standard-I/O file that make builds on the descriptor of
// _dmOpenRegular; NULL on failure, with the descriptor closed and errno
// kept.
FILE *open_regular_file(const char *path, const char *mode, FILE *(*make)(int fd, const char *mode)) {
    const int fd = _dmOpenRegular(path, mode);
    if (fd < 0) return nullptr;
    FILE *fp = make(fd, mode);
    if (!fp) {
        const int err = errno;
        close(fd);
        errno = err;
    }
    return fp;
}

}  // namespace

FILE *_dmOpenRegularFile(const char *path, const char *mode) { return open_regular_file(path, mode, fdopen); }

namespace {

// The standard-I/O file of a stream on its descriptor, the cookie: made by
// fopencookie rather than fdopen, which would ask the system for the
// descriptor's flags on every open, flags that _dmOpenRegular has just set.
// Reads, writes, seeks and the close are those of the descriptor, as the C
// library's own files make them.
int cookie_fd(void *cookie) { return static_cast<int>(reinterpret_cast<std::intptr_t>(cookie)); }

ssize_t cookie_read(void *cookie, char *buf, std::size_t size) { return read(cookie_fd(cookie), buf, size); }

// On until all is written or the system refuses, as a file of the C
// library writes; fewer bytes than asked mark the file's error.
ssize_t cookie_write(void *cookie, const char *buf, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = write(cookie_fd(cookie), buf + done, size - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

int cookie_seek(void *cookie, off64_t *offset, int whence) {
    const off64_t at = lseek64(cookie_fd(cookie), *offset, whence);
    if (at < 0) return -1;
    *offset = at;
    return 0;
}

int cookie_close(void *cookie) { return close(cookie_fd(cookie)); }

const cookie_io_functions_t descriptor_io = {cookie_read, cookie_write, cookie_seek, cookie_close};

FILE *cookie_file(int fd, const char *mode) {
    return fopencookie(reinterpret_cast<void *>(static_cast<std::intptr_t>(fd)), mode, descriptor_io);
}

}  // namespace

FILE *_dmOpenStreamFile(const char *path, const char *mode) {
    return open_regular_file(path, mode, cookie_file);
}

const char *_dmStreamFileName(const char *stream) {
    if (std::strcmp(stream, "info2") == 0 || std::strcmp(stream, "info3") == 0) return "info";
    return stream;
}

DmStreamKey *dmOpenStream(DmCellKey *key, const char *stream, const char *mode) {
    if (_dmValidCellKey(key) != 0) return _dmFail2(DM_ERR_BADKEY, "dmOpenStream: stream", stream);
    if (!_dmPathName(stream)) return _dmFail2(DM_ERR_BADARG, "dmOpenStream", stream ? stream : "");
    const bool info2 = std::strcmp(stream, "info2") == 0;
    const bool info3 = std::strcmp(stream, "info3") == 0;
    const char *file = _dmStreamFileName(stream);

    if (_dmAsksForWriting(mode)) {
        if (info2 || info3) mode = "r+";  // the window is rewritten in place
        if (key->mode == DM_CO_READONLY) {
            char text[260];
            _dmSprintf(text, "%s: %s", stream, mode);
            return _dmFail2(DM_ERR_BADMODE, "dmOpenStream", text);
        }
    }

    char path[DM_MAXPATHLEN];
    if (_dmCellFilePath(path, key, file) != 0)
        return _dmFail2(DM_ERR_SYSCALL, "dmOpenStream", stream);

    // 'b' goes before a final '+', else at the end: "r+" -> "rb+", "w" -> "wb".
    std::string openmode = mode;
    const bool update = !openmode.empty() && openmode.back() == '+';
    openmode.insert(update ? openmode.size() - 1 : openmode.size(), 1, 'b');

    DmStreamKey *skey = _dmMk_streamkey();
    skey->fp = _dmOpenStreamFile(path, openmode.c_str());
    if (skey->fp)
        std::setvbuf(skey->fp, reinterpret_cast<StreamBlock *>(skey)->buffer, _IOFBF,
                     DM_STREAM_BUFFER);
    skey->key = key;
    skey->stream = _dmStrSave(stream);
    skey->mode = _dmStrSave(openmode.c_str());
    if (!skey->stream || !skey->mode) {
        // Out of the table first: the fatal path closes every stream left.
        if (skey->fp) std::fclose(skey->fp);
        _dmRm_streamkey(skey);
        streams.out_of_memory();
    }
    if (!skey->fp) {
        // The hook sees the system's reason (ELOOP for a link).
        const int err = errno;
        _dmRm_streamkey(skey);
        errno = err;
        return _dmFail2(DM_ERR_OPENFILE, "dmOpenStream", stream);
    }
    if (info3) std::fseek(skey->fp, DM_INFO3_OFFSET, SEEK_SET);
    if (info2) std::fseek(skey->fp, DM_INFO2_OFFSET, SEEK_SET);
    return skey;
}

// The key is cleared; the buffer behind it is left as it comes.
DmStreamKey *_dmMk_streamkey() { return streams.make(sizeof(StreamBlock)); }

void _dmRm_streamkey(DmStreamKey *skey) {
    streams.remove(skey);
    std::free(skey->stream);
    std::free(skey->mode);
    std::free(skey);
}

void _dmForgetStreams() {
    streams.release_each([](DmStreamKey *skey) {
        if (skey->fp) std::fclose(skey->fp);
        _dmRm_streamkey(skey);
    });
}

void _dmCloseCellStreams(DmCellKey *key, int mode) {
    streams.release_each([key, mode](DmStreamKey *skey) {
        if (skey->key == key) dmCloseStream(skey, mode);
    });
}

void _dmReleaseCellStreams(DmCellKey *key) {
    streams.release_each([key](DmStreamKey *skey) {
        // A stream whose close failed (reported there) goes all the same:
        // its cell key is about to go.
        if (skey->key == key && dmCloseStream(skey, DM_COMPLETE) != 0) _dmRm_streamkey(skey);
    });
}
