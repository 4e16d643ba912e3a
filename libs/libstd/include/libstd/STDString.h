// String utilities: hexadecimal dumps, printf-style formatting, repetition
// and padding, case mapping, trimming, cursor scanners for identifiers and
// numbers, indentation, replacement, line splitting, and whole-file and
// whole-descriptor reading and writing. The string hash is string_hash of
// libstd/threads.h.
#ifndef LIBSTD_STDSTRING_H
#define LIBSTD_STDSTRING_H

#include <istream>
#include <string>
#include <vector>

#include "libstd/threads.h"

namespace libstd {

// Two lower-case hexadecimal digits per byte.
std::string hex_string(const unsigned char *bytes, unsigned length);

// printf-style formatting; the result must be shorter than 2048 characters.
std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// The text count times; empty for a count of 0 or less.
std::string repeat(const char *text, int count);
// The text followed by fill characters up to the width.
std::string pad_right(const char *text, int width, char fill);

std::string to_upper(const std::string &text);
std::string to_lower(const std::string &text);

// The characters up to the next newline, which is consumed and not stored.
std::string read_line(std::istream &in);

// The whole file; the file replaced by the contents. Both act on regular
// files only and never wait to open one: anything else (a FIFO, a device, a
// directory) throws STDException "Unable to open file `path'." (write_file:
// "... for writing."); a failed system call throws STDSystemException with
// that text and the cause, for write_file also a failed or short write and
// a failed close. write_file never writes through a symbolic link at path
// (reading follows one).
std::string read_file(const std::string &path);
void write_file(const std::string &contents, const std::string &path);

// What the descriptor delivers until a read returns less than 1024 bytes;
// throws STDSystemException on a read error other than EAGAIN.
std::string read_fd(int fd);

// Without trailing blanks, tabs, carriage returns and line feeds.
std::string trim_right(const std::string &text);

// Scanners over a NUL-terminated text: on success the cursor is left after
// what was read. parse_int may consume a '-' even when it fails.
bool parse_identifier(const char **cursor, std::string &out);
bool parse_unsigned(const char **cursor, int *out);
bool parse_int(const char **cursor, int *out);

// Every non-empty line prefixed with count blanks; a last line without its
// newline gets one.
std::string indent(const std::string &text, unsigned count);

// Consumes the text from the stream; at the first differing character the
// stream's state becomes exactly failbit and the result is false.
bool expect_text(std::istream &in, const char *text);

// Every occurrence of the pattern, left to right, without overlap; an empty
// pattern replaces nothing.
std::string replace_all(const std::string &pattern, const std::string &text,
                        const std::string &replacement);

// Appends the lines of the text; a final newline makes no empty last line.
void split_lines(const std::string &text, std::vector<std::string> &lines);

}  // namespace libstd

#endif
