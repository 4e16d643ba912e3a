// Whole-file reading, positioned writing and whole-file replacement through
// descriptors, retried on interrupts and checked to the last byte: the
// cell-status writer, the cell importer's imported-cell lists and cell
// removal's cell list change their files this way.
#include <fcntl.h>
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
