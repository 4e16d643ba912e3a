// Environment wrappers: the cached installation root with its two fatal
// exits, the home directory, integer variables, and the store that keeps
// every distinct text given to putenv alive.
#include "libstd/environment.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <iostream>
#include <set>

#include "libstd/threads.h"

namespace libstd {

namespace {

STDStaticMutex environment_mutex;
std::string installation_root_cache;
bool installation_root_cached = false;

// Every distinct "name=value" text handed to putenv, kept for the life of
// the process, a replaced one too: a pointer get_environment gave into one
// never dangles. An assignment that comes back is handed its kept text
// again, so the store grows with the distinct assignments, not the calls.
// The set's nodes never move, so neither do the texts in them.
std::set<std::string> *environment_texts = nullptr;

[[noreturn]] void fatal_exit(const char *message) {
    std::cerr << message << std::endl;
    std::exit(1);
}

}  // namespace

const char *installation_root() {
    STDStaticMutexLock guard(environment_mutex);
    if (installation_root_cached) return installation_root_cache.c_str();
    const char *value = std::getenv("OKVPATH");
    if (!value) fatal_exit("fatal: Your `OKVPATH' variable is not set properly.");
    installation_root_cache = value;
    struct stat st;
    if (::stat(installation_root_cache.c_str(), &st) != 0)
        fatal_exit("fatal: Your `OKVPATH' variable points to a non-existing directory.");
    installation_root_cached = true;
    return installation_root_cache.c_str();
}

const char *home_directory() {
    static std::string cache;
    if (!cache.empty()) return cache.c_str();
    const char *value = std::getenv("HOME");
    if (!value) return nullptr;
    cache = value;
    return cache.c_str();
}

int getenv_int(const char *name) {
    const char *value = std::getenv(name);
    if (!value) return 0;
    // As atoi reads it, with an out-of-range number held at the int limits.
    const long n = std::strtol(value, nullptr, 10);
    return n > INT_MAX ? INT_MAX : n < INT_MIN ? INT_MIN : static_cast<int>(n);
}

const char *get_environment(const char *name) { return std::getenv(name); }

void set_environment(const std::string &name, const std::string &value) {
    if (!environment_texts) environment_texts = new std::set<std::string>;
    const std::string &stored = *environment_texts->insert(name + "=" + value).first;
    // putenv takes the text into the environment and never writes to it.
    putenv(const_cast<char *>(stored.c_str()));
}

}  // namespace libstd
