// Whole-file reading, positioned writing, appending a line to a list under
// its directory's lock and whole-file replacement through descriptors,
// retried on interrupts and checked to the last byte: the cell-status
// writer, the cell importer's imported-cell lists, check-in's and cell
// removal's cell list change their files this way, and okvdump replaces its
// picture so.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

// The offset just after the last line end of the file at fd of size bytes:
// where a list that ends in a piece of a line is cut back to. -1 on a read
// error.
off_t end_of_last_line(int fd, off_t size) {
    char block[4096];
    for (off_t end = size; end > 0;) {
        const off_t start = end > off_t{sizeof block} ? end - off_t{sizeof block} : 0;
        const ssize_t n = pread(fd, block, static_cast<std::size_t>(end - start), start);
        if (n < 0 && errno == EINTR) continue;
        if (n != end - start) return -1;
        for (ssize_t i = n; i > 0; --i)
            if (block[i - 1] == '\n') return start + i;
        end = start;
    }
    return 0;
}

// Writes text at the end of the file at fd (made to append) in one write;
// a write cut short is taken back to where it began while the file still
// ends with it (always, while the list's directory is locked). False with
// errno when any byte is not written.
bool append_once(int fd, const std::string &text) {
    ssize_t n = write(fd, text.data(), text.size());
    while (n < 0 && errno == EINTR) n = write(fd, text.data(), text.size());  // nothing was written
    if (n == static_cast<ssize_t>(text.size())) return true;
    if (n < 0) return false;
    // A regular file takes fewer bytes than asked only when it cannot grow:
    // it reached its size limit, or its device is full. The rest is never
    // written by a second call, which could land behind another run's line.
    const off_t end = lseek(fd, 0, SEEK_CUR);
    struct rlimit limit;
    const bool at_limit = getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
                          end >= 0 && static_cast<rlim_t>(end) >= limit.rlim_cur;
    struct stat st;
    if (n > 0 && end >= 0 && fstat(fd, &st) == 0 && st.st_size == end && ftruncate(fd, end - n) != 0) {
        // The piece stays; the next append under the lock cuts it back.
    }
    errno = at_limit ? EFBIG : ENOSPC;
    return false;
}

}  // namespace

bool _dmAppendLine(const char *path, const std::string &line) {
    const char *slash = std::strrchr(path, '/');
    const std::string directory =
        !slash ? std::string(".") : slash == path ? std::string("/") : std::string(path, slash);
    // The lock first: the list opened is the one in place while it is held.
    _DmDirLock lock;
    const _DmDirLock::Result locked = lock.take(directory.c_str(), true);
    if (locked != _DmDirLock::taken && locked != _DmDirLock::unreadable) return false;
    // Read as well: the last line end is looked for.
    _DmDescriptor fd(_dmOpenRegular(path, "a+e"));
    if (fd.get() < 0) return false;
    struct stat st;
    if (fstat(fd.get(), &st) != 0) return false;
    std::string text = line;
    if (st.st_size > 0) {
        char last = '\n';
        if (pread(fd.get(), &last, 1, st.st_size - 1) != 1) return false;
        if (last != '\n') {
            if (lock.held()) {
                const off_t cut = end_of_last_line(fd.get(), st.st_size);
                if (cut < 0 || ftruncate(fd.get(), cut) != 0) return false;
            } else {
                // Without the lock the piece may be another run's to cut;
                // it is ended instead, in the same write.
                text.insert(0, 1, '\n');
            }
        }
    }
    if (!append_once(fd.get(), text)) return false;
    return fd.close_checked();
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
