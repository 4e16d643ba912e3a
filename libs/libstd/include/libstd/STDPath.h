// Paths held in strings ('/' the only separator): taking them apart, lexical
// normalisation, absolute and relative forms, link resolution, program
// search on PATH, directory chains, checked file operations, and the
// private temporary directories with their removal at exit.
#ifndef LIBSTD_STDPATH_H
#define LIBSTD_STDPATH_H

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace libstd {

// Taking paths apart. Components are the non-empty pieces between slashes.
std::string path_extension(const std::string &path);  // from the last dot, or ""
void path_strip_extension(std::string &path);
std::string path_basename(const std::string &path);  // after the last slash
void path_strip_last_component(std::string &path);    // and the slashes before it
void path_split(const std::string &path, std::vector<std::string> &components);
std::string path_component(const std::string &path, unsigned index);  // "" past the end

// Queries; they follow links and never throw.
bool path_exists(const std::string &path);
std::int32_t path_modification_time(const std::string &path);  // -1 when unknown
bool path_is_writable(const std::string &path);
// A regular file executable by the real user, tested as owner, else as
// group, else as others.
bool path_is_executable(const std::string &path);
// The working directory; throws STDSystemException when the system cannot
// give it (a removed directory, no permission).
std::string path_current_directory();
bool path_is_absolute(const std::string &path);

// Building paths.
void path_append(std::string &path, const std::string &component);
void path_normalise(std::string &path);  // lexical: "." and ".." folded
void path_make_absolute(std::string &path);
void path_make_absolute_from(std::string &path, const std::string &base);
// The absolute path with every symbolic link resolved; throws
// STDSystemException after 40 links (a cycle).
void path_resolve_links(std::string &path);
// The path relative to the base ("." for the base itself).
void path_relative(std::string &path, const std::string &base);
// Relative when inside the base, otherwise absolute from the base.
void path_relative_or_absolute(std::string &path, const std::string &base);
// Replaces a symbolic link by its target; false for anything else.
bool path_read_link(std::string &path);

// A name with a slash is taken as it is; otherwise the first executable
// entry/name over the non-empty entries of PATH.
bool path_find_executable(const std::string &name, std::string &result);

// Creates every missing directory of the path; false at the first level
// that cannot be made (the levels made stay).
bool path_make_directories(const std::string &path, mode_t mode);

// Both throw STDException on failure. change_directory sets CWD to the new
// absolute working directory.
void change_directory(const std::string &path);
void unlink_file(const std::string &path);

// Temporary directories: base/zembtmp-<pid>-<counter>, the base being
// OKV_TMPDIR, else TMP (each when set, not empty and existing), else /tmp.
// Each holds the marker ".tmp_pid" with the process id. make_temporary_directory
// makes and records a new one, private to the user (mode 0700), and throws
// STDException when it cannot.
std::string make_temporary_directory();
// Sets ZEMB_KEEP_TMP to 1: the clean-up at exit removes nothing.
void keep_temporary_directories();
// The exit function: unless ZEMB_KEEP_TMP reads as non-zero, removes every
// recorded directory that still holds its marker and empties the record. A
// directory that cannot be removed is reported on the error stream.
void remove_temporary_directories();
// Removes a directory tree with the system's "rm"; throws what the
// execution throws (program not found, non-zero exit status).
void remove_tree(const std::string &path);
// Start-up step: adds remove_temporary_directories to the exit functions.
void register_temporary_directory_cleanup();

}  // namespace libstd

#endif
