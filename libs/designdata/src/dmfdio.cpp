// Whole-file reading, positioned writing, appending a line and whole-file
// replacement through descriptors, retried on interrupts and checked to the
// last byte: the cell-status writer, the cell importer's imported-cell
// lists, check-in's and cell removal's cell list change their files this
// way, and okvdump replaces its picture so.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "dmint.h"

void _DmDescriptor::reset(int fd) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
}

bool _DmDescriptor::close_checked() {
    int fd = fd_;
    fd_ = -1;
    return fd >= 0 && close(fd) == 0;
}

bool _dmReadAll(int fd, std::string &content) {
    char block[4096];
    for (;;) {
        ssize_t n = read(fd, block, sizeof block);
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        content.append(block, static_cast<std::size_t>(n));
    }
}

bool _dmWriteAt(int fd, const std::string &text, off_t offset) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = pwrite(fd, text.data() + done, text.size() - done,
                           offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool _dmAppendLine(int fd, const std::string &line) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || (!(flags & O_APPEND) && fcntl(fd, F_SETFL, flags | O_APPEND) != 0)) return false;
    for (;;) {
        ssize_t n = write(fd, line.data(), line.size());
        if (n < 0 && errno == EINTR) continue;  // nothing was written
        if (n == static_cast<ssize_t>(line.size())) return true;
        // A regular file takes fewer bytes than asked only when it cannot
        // grow: it reached its size limit, or its device is full. The rest
        // is never written by a second call, which could land behind
        // another run's line.
        if (n >= 0) {
            struct rlimit limit;
            const off_t end = lseek(fd, 0, SEEK_CUR);
            const bool at_limit = getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
                                  end >= 0 && static_cast<rlim_t>(end) >= limit.rlim_cur;
            errno = at_limit ? EFBIG : ENOSPC;
        }
        return false;
    }
}

namespace {

// A temporary file next to the file it replaces: removed at the end unless
// it was renamed into place.
class TempFile {
public:
    TempFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
    ~TempFile() {
        fd_.reset(-1);
        if (!kept_) unlink(path_.c_str());
    }
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;
    int fd() const { return fd_.get(); }
    const std::string &path() const { return path_; }
    bool close_checked() { return fd_.close_checked(); }
    void keep() { kept_ = true; }

private:
    std::string path_;
    _DmDescriptor fd_;
    bool kept_ = false;
};

}  // namespace

bool _dmReplaceFile(const std::string &path, const char *temp_name, const std::string &content,
                    mode_t mode) {
    const std::size_t slash = path.rfind('/');
    std::string pattern =
        (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + temp_name;
    int fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return false;
    TempFile temp(pattern, fd);
    if (fchmod(temp.fd(), mode & 07777) != 0 || !_dmWriteAt(temp.fd(), content, 0) ||
        fsync(temp.fd()) != 0 || !temp.close_checked())
        return false;
    if (rename(temp.path().c_str(), path.c_str()) != 0) return false;
    temp.keep();
    return true;
}
