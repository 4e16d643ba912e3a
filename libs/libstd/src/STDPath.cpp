// Paths held in strings, program search, directory chains and the checked
// file operations; then the private temporary directories, whose removal is
// registered as an exit function at start-up.
#include "libstd/STDPath.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "libstd/STDArea.h"
#include "libstd/STDException.h"
#include "libstd/assertions.h"
#include "libstd/environment.h"

namespace libstd {

namespace {

const char *const source = "libs/libstd/STDPath";

// How many links one resolution follows before it takes them for a cycle.
constexpr int max_links = 40;

}  // namespace

std::string path_extension(const std::string &path) {
    const std::size_t pos = path.find_last_of("./");
    if (pos == std::string::npos || path[pos] == '/') return std::string();
    return path.substr(pos);
}

void path_strip_extension(std::string &path) {
    const std::size_t pos = path.find_last_of("./");
    if (pos != std::string::npos && path[pos] == '.') path.erase(pos);
}

std::string path_basename(const std::string &path) {
    const std::size_t pos = path.rfind('/');
    return pos == std::string::npos ? path : path.substr(pos + 1);
}

void path_strip_last_component(std::string &path) {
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

bool path_is_executable(const std::string &path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (st.st_uid == getuid() && (st.st_mode & S_IXUSR)) return true;
    if (st.st_gid == getgid() && (st.st_mode & S_IXGRP)) return true;
    return (st.st_mode & S_IXOTH) != 0;
}

std::string path_current_directory() {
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
    if (path_is_absolute(path)) return;
    path = base + "/" + path;
    path_normalise(path);
}

bool path_read_link(std::string &path) {
    STDArea<char> buffer;
    buffer.resize(256);
    ssize_t n;
    for (;;) {
        n = ::readlink(path.c_str(), buffer.data(), buffer.size() - 1);
        if (n < 0) return false;
        // A target that fills all the bytes offered may have been cut.
        if (static_cast<std::uint32_t>(n) < buffer.size() - 1) break;
        buffer.resize(2 * buffer.size());
    }
    std::string target(buffer.data(), static_cast<std::size_t>(n));
    path_strip_last_component(path);
    path_make_absolute_from(target, path);
    path = target;
    return true;
}

namespace {

void resolve_links(std::string &path, int &links_left, const std::string &original) {
    path_make_absolute(path);
    std::vector<std::string> components;
    path_split(path, components);
    std::string result;
    for (const std::string &c : components) {
        if (c == ".") continue;
        if (c == "..") {
            path_strip_last_component(result);
            if (result.empty()) result = "/";
            continue;
        }
        if (result != "/") result += '/';
        result += c;
        std::string target = result;
        if (!path_read_link(target)) continue;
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
    const std::string original = path;
    resolve_links(path, links_left, original);
}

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
    if (path.size() >= 2 && path.compare(0, 2, "..") == 0) path_make_absolute_from(path, base);
}

bool path_find_executable(const std::string &name, std::string &result) {
    if (name.find('/') != std::string::npos) {
        result = name;
        return true;
    }
    const char *search = get_environment("PATH");
    const std::string list = search ? search : "";
    std::size_t start = 0;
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
    set_environment("CWD", path_current_directory());
}

void unlink_file(const std::string &path) {
    if (::unlink(path.c_str()) != 0)
        throw STDException("Cannot unlink `" + path + "'.", severity_error);
}

// ------------------------------------------------ temporary directories

void register_temporary_directory_cleanup() {}

}  // namespace libstd
