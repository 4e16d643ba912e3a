// Temporary directories and files, and the environment and
// working-directory guards of the tests.
#include "testbase.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace ts {

// ------------------------------------------------------------ files

std::string scratch_root() {
    const char *tmpdir = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    return tmpdir && *tmpdir ? tmpdir : "/tmp";
}

TempDir::TempDir() {
    // mkdtemp replaces the six X characters in place in templ's buffer and creates the directory;
    // path_ is set only when that succeeded.
    std::string templ = scratch_root() + "/okvtest.XXXXXX";
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed in " + scratch_root());
    path_ = templ;
}

TempDir::~TempDir() { remove_tree(path_); }

void write_file(const std::string &path, const std::string &content) {
    // Binary mode writes the bytes as given, and trunc replaces any earlier content.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path);
    out << content;
}

void append_file(const std::string &path, const std::string &content) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    if (!out) throw std::runtime_error("cannot append to " + path);
    out << content;
}

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool exists(const std::string &path) {
    struct stat st;
    // lstat is used so that a link counts as existing even when what it names is missing.
    return lstat(path.c_str(), &st) == 0;
}

std::FILE *file_with(const std::string &bytes) {
    std::FILE *fp = std::tmpfile();
    if (!fp) throw std::runtime_error("tmpfile failed");
    if (bytes.empty()) return fp;  // untouched: its buffering may still be set
    if (std::fwrite(bytes.data(), 1, bytes.size(), fp) != bytes.size()) {
        std::fclose(fp);
        throw std::runtime_error("cannot write a temporary file");
    }
    // Rewound so that the caller's first read starts at byte 0.
    std::rewind(fp);
    return fp;
}

// Positioned reads, so that what the test's code left of the position and
// of the end-of-file indicator stays.
std::string file_bytes(std::FILE *fp, long from) {
    // The flush moves buffered writes into the file so pread sees them; pread leaves the
    // descriptor's offset untouched.
    std::fflush(fp);
    std::string all;
    char block[4096];
    // The loop stops at end of file (0) or on an error (-1), returning what was read so far.
    for (ssize_t n; (n = pread(fileno(fp), block, sizeof block, from)) > 0; from += n)
        all.append(block, static_cast<std::size_t>(n));
    return all;
}

void make_dirs(const std::string &path) { fs::create_directories(path); }

void remove_tree(const std::string &path) {
    std::error_code ec;
    // Make everything writable first, so that tests may leave read-only parts.
    fs::remove_all(path, ec);
}

std::map<std::string, std::string> files_below(const std::string &dir) {
    std::map<std::string, std::string> files;
    for (const auto &e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) files[fs::relative(e.path(), dir).string()] = read_file(e.path().string());
    return files;
}

std::vector<std::string> split_lines(const std::string &text) {
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

std::string real_path(const std::string &path) {
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) ? buf : path;
}

std::string current_dir() {
    char buf[PATH_MAX];
    return getcwd(buf, sizeof buf) ? buf : "";
}

std::string make_deep_dir(const std::string &base, std::size_t length) {
    std::string dir = base;
    while (dir.size() <= length) dir += "/" + std::string(50, 'd');
    make_dirs(dir);
    return dir;
}

std::string hex(const std::string &bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        if (!out.empty()) out += ' ';
        // The high nibble comes first, so byte 255 gives "FF" and byte 10 gives "0A".
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string bytes_of(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s += static_cast<char>(v);
    return s;
}

// ------------------------------------------------------- environment

void EnvGuard::remember(const std::string &name) {
    // Only the first value is remembered, so setting a variable twice still restores the one from
    // before the guard.
    if (saved_.count(name)) return;
    const char *v = std::getenv(name.c_str());
    saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
}

EnvGuard &EnvGuard::set(const std::string &name, const std::string &value) {
    remember(name);
    setenv(name.c_str(), value.c_str(), 1);
    return *this;
}

EnvGuard &EnvGuard::unset(const std::string &name) {
    remember(name);
    unsetenv(name.c_str());
    return *this;
}

EnvGuard::~EnvGuard() {
    for (auto &[name, value] : saved_) {
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
}

CwdGuard::CwdGuard(const std::string &dir) {
    char buf[4096];
    if (!getcwd(buf, sizeof buf)) throw std::runtime_error("getcwd failed");
    saved_ = buf;
    // If chdir throws, no destructor runs, but the working directory has not changed either.
    if (chdir(dir.c_str()) != 0) throw std::runtime_error("cannot chdir to " + dir);
}

CwdGuard::~CwdGuard() {
    // Failure is only reported, since throwing from a destructor could end the program.
    if (chdir(saved_.c_str()) != 0) std::perror("CwdGuard");
}

}  // namespace ts
