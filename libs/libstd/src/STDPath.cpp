// Paths held in strings, program search, directory chains and the checked
// file operations; then the private temporary directories, whose removal is
// registered as an exit function at start-up.
#include "libstd/STDPath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>

#include "libstd/STDArea.h"
#include "libstd/STDException.h"
#include "libstd/assertions.h"
#include "libstd/environment.h"
#include "libstd/exec.h"
#include "libstd/log.h"
#include "libstd/threads.h"

namespace libstd {

namespace {

const char *const source = "libs/libstd/STDPath";

// How many links one resolution follows before it takes them for a cycle.
constexpr int max_links = 40;

}  // namespace

std::string path_extension(const std::string &path) {
    // The last dot or slash is found; if a slash comes last, the dot belongs to a directory name.
    // "d/f.tar.gz" gives ".gz", the dot included, while "a.d/f" gives "".
    const std::size_t pos = path.find_last_of("./");
    if (pos == std::string::npos || path[pos] == '/') return std::string();
    return path.substr(pos);
}

void path_strip_extension(std::string &path) {
    const std::size_t pos = path.find_last_of("./");
    // Uses the same test as path_extension, erasing from the dot: "d/f.c" becomes "d/f", and
    // "a.d/f" is left as it is.
    if (pos != std::string::npos && path[pos] == '.') path.erase(pos);
}

std::string path_basename(const std::string &path) {
    const std::size_t pos = path.rfind('/');
    // A path without a slash is its own basename; one ending in a slash gives "": "a/b/" gives "".
    return pos == std::string::npos ? path : path.substr(pos + 1);
}

void path_strip_last_component(std::string &path) {
    // The last slash, any slashes run together before it, and everything after are removed: "a//b"
    // becomes "a", while "b" and "/b" both become "", so a caller needing the root must restore
    // it.
    std::size_t pos = path.rfind('/');
    if (pos == std::string::npos) {
        path.clear();
        return;
    }
    while (pos > 0 && path[pos - 1] == '/') --pos;
    if (pos == 0)
        path.clear();
    else
        path.erase(pos);
}

// Leading, trailing and repeated slashes yield no empty components, so "/a//b/" gives {a, b} and
// whether the path was absolute is not kept.
void path_split(const std::string &path, std::vector<std::string> &components) {
    components.clear();
    std::string piece;
    for (char c : path) {
        if (c != '/') {
            piece += c;
        } else if (!piece.empty()) {
            components.push_back(piece);
            piece.clear();
        }
    }
    if (!piece.empty()) components.push_back(piece);
}

std::string path_component(const std::string &path, unsigned index) {
    std::vector<std::string> components;
    path_split(path, components);
    return index < components.size() ? components[index] : std::string();
}

bool path_exists(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

std::int32_t path_modification_time(const std::string &path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return -1;
    return static_cast<std::int32_t>(st.st_mtime);
}

bool path_is_writable(const std::string &path) { return ::access(path.c_str(), W_OK) == 0; }

// Each class is tried in turn against the real ids: the owner bit when the real uid owns the file,
// then the group bit when the real gid matches, then the other bit. Only regular files qualify.
bool path_is_executable(const std::string &path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (st.st_uid == getuid() && (st.st_mode & S_IXUSR)) return true;
    if (st.st_gid == getgid() && (st.st_mode & S_IXGRP)) return true;
    return (st.st_mode & S_IXOTH) != 0;
}

std::string path_current_directory() {
    // The extra byte is room for getcwd's terminating zero. On ERANGE the usable size doubles
    // (128, 256, 512, ...); any other error throws. The resize cuts the string at the first zero
    // byte.
    std::string buffer(128 + 1, '\0');
    while (!::getcwd(buffer.data(), buffer.size())) {
        if (errno != ERANGE) throw STDSystemException("Unable to get the working directory.");
        buffer.assign(2 * (buffer.size() - 1) + 1, '\0');
    }
    buffer.resize(buffer.find('\0'));
    return buffer;
}

bool path_is_absolute(const std::string &path) { return !path.empty() && path[0] == '/'; }

void path_append(std::string &path, const std::string &component) {
    if (!path.empty()) path += '/';
    path += component;
}

// A "." is dropped, and a ".." cancels the last kept component. With nothing left to cancel, it is
// collected into up: "../a/./b/../c" gives "../a/c", "a/../../b" gives "../b", "a/.." gives ".",
// and "/../x" gives "/x".
void path_normalise(std::string &path) {
    std::vector<std::string> components, kept;
    path_split(path, components);
    std::string up;  // leading ".." steps of a relative path
    for (const std::string &c : components) {
        if (c == ".") continue;
        if (c != "..") {
            kept.push_back(c);
        } else if (!kept.empty()) {
            kept.pop_back();
        } else {
            if (!up.empty()) up += '/';
            up += "..";
        }
    }
    const bool absolute = path_is_absolute(path);
    std::string result = absolute ? std::string() : up;  // nothing lies above the root
    for (const std::string &k : kept) {
        if (!result.empty()) result += '/';
        result += k;
    }
    if (absolute)
        result.insert(0, 1, '/');
    else if (result.empty())
        result = ".";
    path = result;
}

void path_make_absolute(std::string &path) {
    if (!path_is_absolute(path)) path = path_current_directory() + "/" + path;
}

void path_make_absolute_from(std::string &path, const std::string &base) {
    // A path that is already absolute is returned as given, without normalising; only a joined
    // relative path is normalised.
    if (path_is_absolute(path)) return;
    path = base + "/" + path;
    path_normalise(path);
}

bool path_read_link(std::string &path) {
    STDArea<char> buffer;
    // readlink is offered one byte less than the buffer and writes no terminating zero, so the
    // target is taken by its length n. When n reaches size-1, the buffer doubles from 256 to 512
    // and so on.
    buffer.resize(256);
    ssize_t n;
    for (;;) {
        n = ::readlink(path.c_str(), buffer.data(), buffer.size() - 1);
        // Failure, as for a path that is no link or does not exist, returns false and leaves path
        // unchanged.
        if (n < 0) return false;
        // A target that fills all the bytes offered may have been cut.
        if (static_cast<std::uint32_t>(n) < buffer.size() - 1) break;
        buffer.resize(checked_count(2 * std::uint64_t{buffer.size()}));
    }
    std::string target(buffer.data(), static_cast<std::size_t>(n));
    // A relative target is relative to the link's directory. A bare name
    // lies in the working directory, so its target stays relative; /t
    // keeps the root, which the stripping leaves empty.
    const bool bare_name = path.find('/') == std::string::npos;
    path_strip_last_component(path);
    path_make_absolute_from(target, bare_name ? "." : path);
    path = target;
    return true;
}

namespace {

// Each growing prefix of the absolute path is tried as a link. A link's target is resolved
// recursively and replaces the result so far, so later components follow the resolved target. A
// ".." strips the resolved result: with /l pointing to /x/y, "/l/.." gives "/x".
void resolve_links(std::string &path, int &links_left, const std::string &original) {
    path_make_absolute(path);
    std::vector<std::string> components;
    path_split(path, components);
    std::string result;
    for (const std::string &c : components) {
        if (c == ".") continue;
        if (c == "..") {
            path_strip_last_component(result);
            // Stripping "/a" leaves "", which is put back to the root.
            if (result.empty()) result = "/";
            continue;
        }
        // At the root no second slash is added, so the result never begins "//".
        if (result != "/") result += '/';
        result += c;
        std::string target = result;
        if (!path_read_link(target)) continue;
        // links_left is shared by reference through the recursion, so the 40 links are a budget
        // for the whole resolution; the 41st throws ELOOP.
        if (--links_left < 0)
            throw STDSystemException("Unable to resolve the links of `" + original + "'.", ELOOP);
        resolve_links(target, links_left, original);
        result = target;
    }
    path = result.empty() ? "/" : result;
}

}  // namespace

void path_resolve_links(std::string &path) {
    int links_left = max_links;
    // The original path is kept for the error message, since path itself is rewritten as
    // resolution goes on.
    const std::string original = path;
    resolve_links(path, links_left, original);
}

// Both paths are made absolute and normalised, and their common leading components are counted.
// Each remaining base component adds "..", and the remaining path components follow: path /a/b/c
// with base /a/d gives "../b/c", and equal paths give ".".
void path_relative(std::string &path, const std::string &base) {
    std::string b = base, p = path;
    path_make_absolute(b);
    path_make_absolute(p);
    path_normalise(b);
    path_normalise(p);
    std::vector<std::string> bs, ps;
    path_split(b, bs);
    path_split(p, ps);
    std::size_t common = 0;
    while (common < bs.size() && common < ps.size() && bs[common] == ps[common]) ++common;
    std::string up, down;
    for (std::size_t i = common; i < bs.size() || i < ps.size(); ++i) {
        if (i < bs.size()) {
            if (!up.empty()) up += '/';
            up += "..";
        }
        if (i < ps.size()) {
            if (!down.empty()) down += '/';
            down += ps[i];
        }
        if (i >= bs.size() && i >= ps.size()) unreachable_code(source, 469);
    }
    std::string result = up;
    if (!up.empty() && !down.empty()) result += '/';
    result += down;
    path = result.empty() ? "." : result;
}

void path_relative_or_absolute(std::string &path, const std::string &base) {
    path_relative(path, base);
    // A result that climbs above base is turned back into base joined with it and normalised: base
    // /a/d and path /a/b/c give "../b/c" and then "/a/b/c".
    if (path.size() >= 2 && path.compare(0, 2, "..") == 0) path_make_absolute_from(path, base);
}

bool path_find_executable(const std::string &name, std::string &result) {
    // A name holding any slash is returned as it is, without checking that it exists or can be
    // run.
    if (name.find('/') != std::string::npos) {
        result = name;
        return true;
    }
    const char *search = get_environment("PATH");
    const std::string list = search ? search : "";
    std::size_t start = 0;
    // Entries are tried in PATH order, and the first executable found wins. Empty entries are
    // skipped rather than taken as the working directory, and an unset PATH finds nothing.
    while (start <= list.size()) {
        std::size_t end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        if (end > start) {
            const std::string candidate = list.substr(start, end - start) + "/" + name;
            if (path_is_executable(candidate)) {
                result = candidate;
                return true;
            }
        }
        start = end + 1;
    }
    return false;
}

bool path_make_directories(const std::string &path, mode_t mode) {
    std::vector<std::string> components;
    path_split(path, components);
    // Prefixes are built one component at a time, so "/a/b" makes "/a" and then "/a/b", skipping
    // any that exist. Directories made before the first failing mkdir stay, and an empty path
    // succeeds without making anything.
    std::string prefix = path_is_absolute(path) ? "/" : "";
    for (std::size_t i = 0; i < components.size(); ++i) {
        if (i > 0) prefix += '/';
        prefix += components[i];
        if (!path_exists(prefix) && ::mkdir(prefix.c_str(), mode) != 0) return false;
    }
    return true;
}

void change_directory(const std::string &path) {
    if (::chdir(path.c_str()) != 0)
        throw STDException("Cannot chdir to `" + path + "'.", severity_error);
    // CWD gets the directory as getcwd reports it, which may differ in form from the path given.
    set_environment("CWD", path_current_directory());
}

void unlink_file(const std::string &path) {
    if (::unlink(path.c_str()) != 0)
        throw STDException("Cannot unlink `" + path + "'.", severity_error);
}

// ------------------------------------------------ temporary directories

namespace {

// The name counter and the directories made, under one mutex.
STDStaticMutex temporary_mutex;
// The counter only grows and is shared by all calls, so together with the pid no name repeats
// within one process.
std::int32_t temporary_counter = 1;
std::vector<std::string> *temporary_directories = nullptr;  // made on first use, never freed

// OKV_TMPDIR, else TMP, when set, not empty and existing; else /tmp.
std::string temporary_base() {
    // The first variable that is set, not empty, and names an existing path wins.
    for (const char *name : {"OKV_TMPDIR", "TMP"}) {
        const char *value = get_environment(name);
        if (value && *value && path_exists(value)) return value;
    }
    return "/tmp";
}

void remove_temporary_directories_at_exit(void *) { remove_temporary_directories(); }

}  // namespace

std::string make_temporary_directory() {
    // The lock covers the whole creation, including making parents and the list update, so
    // concurrent calls never share a counter value.
    STDStaticMutexLock guard(temporary_mutex);
    const std::string base = temporary_base();
    const std::string pid = std::to_string(getpid());
    std::string path;
    bool parents_made = false;
    for (;;) {
        path = base;
        path_append(path, "zembtmp-" + pid + "-" + std::to_string(temporary_counter++));
        // An existing name only advances the counter: if zembtmp-<pid>-1 exists, zembtmp-<pid>-2
        // is tried.
        if (path_exists(path)) continue;
        thread_verbose() << "Creating temporary directory `" << path << "'." << std::endl;
        const auto failure = [&path] {
            return STDException("Unable to create temporary directory `" + path + "'.",
                                severity_error);
        };
        // Parents are made at most once per call, with mode 0750; the directory itself gets 0700.
        if (!parents_made) {
            std::string parent = path;
            path_strip_last_component(parent);
            if (!parent.empty() && !path_make_directories(parent, 0750)) throw failure();
            parents_made = true;
        }
        // The directory itself is made here and now, private to the user:
        // an entry of that name made by anyone else (a directory, a file, a
        // link, also one planted since the test above) is never taken.
        if (::mkdir(path.c_str(), 0700) == 0) break;
        // EEXIST means the name was taken since the test above, so the loop moves on to the next
        // counter value; any other error throws.
        if (errno != EEXIST) throw failure();
    }
    const std::string marker = path + "/.tmp_pid";
    // The marker is created exclusively and never through a link. If it cannot be made, no error
    // is raised, but remove_temporary_directories will then skip this directory.
    const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (fd >= 0) {
        [[maybe_unused]] ssize_t n = ::write(fd, pid.data(), pid.size());
        ::close(fd);
    }
    // The list is made on first use and never freed, so the exit function can still read it.
    if (!temporary_directories) temporary_directories = new std::vector<std::string>;
    temporary_directories->push_back(path);
    return path;
}

// The flag is kept in the environment and read back through getenv_int by
// remove_temporary_directories.
void keep_temporary_directories() { set_environment("ZEMB_KEEP_TMP", "1"); }

void remove_temporary_directories() {
    // Checked before the lock: any non-zero value keeps every directory and leaves the list
    // untouched for a later call.
    if (getenv_int("ZEMB_KEEP_TMP") != 0) return;
    STDStaticMutexLock guard(temporary_mutex);
    if (!temporary_directories) return;
    for (const std::string &path : *temporary_directories) {
        if (path.find("zembtmp") == std::string::npos) assertion_failed(source, 815, "0");
        // Only a directory that still holds its marker is ours to remove.
        if (!path_exists(path + "/.tmp_pid")) continue;
        thread_verbose() << "Removing temporary directory `" << path << "'." << std::endl;
        // One directory that cannot be removed keeps none of the others.
        try {
            remove_tree(path);
        } catch (const STDException &e) {
            print_exception(thread_stderr(), e) << std::endl;
        }
    }
    // The list is cleared even of skipped or failed entries, so a second call removes nothing.
    temporary_directories->clear();
}

void remove_tree(const std::string &path) {
    // "--": a path beginning with '-' is never read as options.
    execute({"rm", "-rf", "--", path}, nullptr, &std::cout, &std::cerr);
}

void register_temporary_directory_cleanup() {
    // Exit functions run in reverse registration order, and the argument is unused.
    add_exit_function(remove_temporary_directories_at_exit, nullptr);
}

}  // namespace libstd
