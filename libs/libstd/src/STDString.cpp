// String utilities of the runtime library. format and read_fd share
// library-wide buffers under the global lock; everything else works on its
// arguments only.
#include "libstd/STDString.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "libstd/STDException.h"
#include "libstd/assertions.h"

namespace libstd {

namespace {

// Holds the global lock for one scope.
struct GlobalLock {
    GlobalLock() { lock_global(); }
    ~GlobalLock() { unlock_global(); }
    GlobalLock(const GlobalLock &) = delete;
    GlobalLock &operator=(const GlobalLock &) = delete;
};

constexpr int format_buflen = 2048;
char format_buffer[format_buflen];

constexpr std::size_t fd_buflen = 1024;
char fd_buffer[fd_buflen];

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A descriptor closed on the way out unless released.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// Opens a regular file, and only a regular file: the open never waits (a
// FIFO without its other end, a device), the flag that ensures it is
// cleared once the file is open, and the open file itself is checked, so
// that no rename between a check and the open can slip anything else in.
// A failed call throws STDSystemException with the context, anything but
// a regular file STDException with the context alone.
int open_regular(const std::string &path, int flags, const std::string &context,
                 struct stat &st) {
    Descriptor file(::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0666));
    if (file.get() < 0) throw STDSystemException(context);
    const int status_flags = ::fcntl(file.get(), F_GETFL);
    if (status_flags < 0 || ::fcntl(file.get(), F_SETFL, status_flags & ~O_NONBLOCK) != 0 ||
        ::fstat(file.get(), &st) != 0)
        throw STDSystemException(context);
    if (!S_ISREG(st.st_mode)) throw STDException(context, severity_error);
    return file.release();
}

}  // namespace

std::string hex_string(const unsigned char *bytes, unsigned length) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * static_cast<std::size_t>(length));
    for (unsigned i = 0; i < length; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

std::string format(const char *fmt, ...) {
    GlobalLock lock;
    va_list args;
    va_start(args, fmt);
    const int len = std::vsnprintf(format_buffer, format_buflen, fmt, args);
    va_end(args);
    if (len >= format_buflen) assertion_failed("libs/libstd/STDString", 51, "len < buflen");
    // An encoding error (a negative result) gives the empty text.
    return len < 0 ? std::string() : std::string(format_buffer, static_cast<std::size_t>(len));
}

std::string repeat(const char *text, int count) {
    std::string out;
    if (count <= 0) return out;
    const std::string piece(text);
    out.reserve(piece.size() * static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) out += piece;
    return out;
}

std::string pad_right(const char *text, int width, char fill) {
    std::string out(text);
    while (static_cast<long long>(out.size()) < width) out += fill;
    return out;
}

std::string to_upper(const std::string &text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) out += static_cast<char>(std::toupper(c));
    return out;
}

std::string to_lower(const std::string &text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) out += static_cast<char>(std::tolower(c));
    return out;
}

std::string read_line(std::istream &in) {
    std::string line;
    char c;
    while (in.get(c) && c != '\n') line += c;
    return line;
}

std::string read_file(const std::string &path) {
    struct stat st;
    Descriptor file(open_regular(path, O_RDONLY, "Unable to open file `" + path + "'.", st));
    // The size found at the open is a first guess only: the file is read to
    // its end, so one that grew meanwhile, or whose size the system does not
    // report (0 for most of /proc), is read whole, and one that shrank gives
    // less. The byte past the guess takes the read that finds the end.
    const auto file_size = static_cast<std::uint64_t>(st.st_size);
    if (file_size >= SIZE_MAX) out_of_memory("libs/libstd/STDString", 132);
    constexpr std::size_t least = 4096;
    std::size_t capacity =
        file_size + 1 > least ? static_cast<std::size_t>(file_size) + 1 : least;
    std::unique_ptr<char, decltype(&std::free)> buffer(static_cast<char *>(std::malloc(capacity)),
                                                      &std::free);
    if (!buffer) out_of_memory("libs/libstd/STDString", 132);
    std::size_t n = 0;
    for (;;) {
        if (n == capacity) {
            if (capacity > SIZE_MAX / 2) out_of_memory("libs/libstd/STDString", 132);
            char *grown = static_cast<char *>(std::realloc(buffer.get(), capacity * 2));
            if (!grown) out_of_memory("libs/libstd/STDString", 132);
            buffer.release();
            buffer.reset(grown);
            capacity *= 2;
        }
        const ssize_t r = ::read(file.get(), buffer.get() + n, capacity - n);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) throw STDSystemException("Unable to read file `" + path + "'.");
        if (r == 0) break;
        n += static_cast<std::size_t>(r);
    }
    return std::string(buffer.get(), n);
}

void write_file(const std::string &contents, const std::string &path) {
    // A failed write or close is reported as the failed open is: the file
    // was not written. The file of this name is written, never one a link
    // there points to: a link as the last component fails with ELOOP.
    const std::string context = "Unable to open file `" + path + "' for writing.";
    struct stat st;
    Descriptor file(open_regular(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, context, st));
    const char *p = contents.data();
    std::size_t left = contents.size();
    while (left > 0) {
        const ssize_t n = ::write(file.get(), p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw STDSystemException(context);
        if (n == 0) throw STDSystemException(context, ENOSPC);  // no progress: no room
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (::close(file.release()) != 0) throw STDSystemException(context);
}

std::string read_fd(int fd) {
    GlobalLock lock;
    std::string out;
    for (;;) {
        const ssize_t n = ::read(fd, fd_buffer, fd_buflen);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            throw STDSystemException("While reading from file descriptor");
        }
        out.append(fd_buffer, static_cast<std::size_t>(n));
        if (static_cast<std::size_t>(n) != fd_buflen) break;
    }
    return out;
}

std::string trim_right(const std::string &text) {
    const std::size_t last = text.find_last_not_of(" \t\r\n");
    return last == std::string::npos ? std::string() : text.substr(0, last + 1);
}

bool parse_identifier(const char **cursor, std::string &out) {
    out.clear();
    const char *p = *cursor;
    if (!is_letter(*p) && *p != '_') return false;
    while (is_letter(*p) || is_digit(*p) || *p == '_') out += *p++;
    *cursor = p;
    return true;
}

namespace {

// The digits at p in wrapping 32-bit arithmetic; p is left after them.
std::uint32_t scan_digits(const char *&p) {
    std::uint32_t value = 0;
    while (is_digit(*p)) value = 10u * value + static_cast<std::uint32_t>(*p++ - '0');
    return value;
}

}  // namespace

bool parse_unsigned(const char **cursor, int *out) {
    const char *p = *cursor;
    if (!is_digit(*p)) return false;
    *out = static_cast<int>(scan_digits(p));
    *cursor = p;
    return true;
}

bool parse_int(const char **cursor, int *out) {
    const bool negative = **cursor == '-';
    if (negative) ++*cursor;
    const char *p = *cursor;
    if (!is_digit(*p)) return false;
    const std::uint32_t value = scan_digits(p);
    *out = static_cast<int>(negative ? 0u - value : value);
    *cursor = p;
    return true;
}

std::string indent(const std::string &text, unsigned count) {
    std::string out;
    out.reserve(text.size());
    bool line_start = true;
    for (char c : text) {
        if (c == '\n') {
            line_start = true;
        } else if (line_start) {
            out.append(count, ' ');
            line_start = false;
        }
        out += c;
    }
    if (!line_start) out += '\n';
    return out;
}

bool expect_text(std::istream &in, const char *text) {
    for (const char *p = text; *p; ++p) {
        if (in.peek() != std::char_traits<char>::to_int_type(*p)) {
            in.clear(std::ios::failbit);
            return false;
        }
        in.get();
    }
    return true;
}

std::string replace_all(const std::string &pattern, const std::string &text,
                        const std::string &replacement) {
    if (pattern.empty()) return text;
    std::string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t match = text.find(pattern, pos);
        if (match == std::string::npos) {
            out.append(text, pos, std::string::npos);
            break;
        }
        out.append(text, pos, match - pos);
        out += replacement;
        pos = match + pattern.size();
    }
    return out;
}

void split_lines(const std::string &text, std::vector<std::string> &lines) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) {
            lines.push_back(text.substr(pos));
            break;
        }
        lines.push_back(text.substr(pos, nl - pos));
        pos = nl + 1;
    }
}

}  // namespace libstd
