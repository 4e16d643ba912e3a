// The standard descriptors of a program, opened on /dev/null where they are
// closed, before the program opens any other file.
#include "libstd/descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace libstd {

unsigned ensure_standard_descriptors(const char *program) {
    unsigned opened = 0;
    // In order from 0: the lowest free descriptor is the one being opened.
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int got = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (got == fd) {
            opened |= 1u << fd;
            continue;
        }
        // Going on would let the next file opened take the free descriptor.
        const int err = got < 0 ? errno : EBADF;
        if (fd != 2 && fcntl(2, F_GETFD) != -1) {
            const std::string line =
                std::string(program) + ": cannot open /dev/null: " + std::strerror(err) + "\n";
            [[maybe_unused]] const ssize_t n = write(2, line.data(), line.size());
        }
        _exit(1);
    }
    return opened;
}

}  // namespace libstd
