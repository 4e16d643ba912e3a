// Environment wrappers: the cached installation root with its two fatal
// exits, the home directory, integer variables, and the store that keeps
// every text given to putenv alive.
#include "libstd/environment.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <iostream>
#include <list>
#include <map>

#include "libstd/threads.h"

namespace libstd {

namespace {

STDStaticMutex environment_mutex;
std::string installation_root_cache;
bool installation_root_cached = false;

// Name to the "name=value" text last handed to putenv. Every text ever
// handed over is kept in the list for the life of the process, a replaced
// one too: a pointer get_environment gave into it never dangles.
std::map<std::string, std::string *> *environment_store = nullptr;
std::list<std::string> *environment_texts = nullptr;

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
    if (!environment_store) {
        environment_store = new std::map<std::string, std::string *>;
        environment_texts = new std::list<std::string>;
    }
    const std::string text = name + "=" + value;
    std::string *&stored = (*environment_store)[name];
    // The same text again is handed over again, not kept twice: a program
    // that changes to one directory over and over keeps one CWD text.
    if (!stored || *stored != text) {
        environment_texts->push_back(text);
        stored = &environment_texts->back();
    }
    putenv(stored->data());
}

}  // namespace libstd
