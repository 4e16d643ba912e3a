// Whole-file reading and positioned writing through descriptors, retried on
// interrupts and checked to the last byte: the cell-status writer and the
// cell importer's imported-cell lists change their files this way.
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
