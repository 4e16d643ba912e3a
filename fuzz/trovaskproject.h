// The small project and the input format shared by the two fuzz targets of
// the whole expander (trovask_fuzz runs the program as a child,
// trovask_inprocess_fuzz runs it in the process). A top cell calls a leaf
// cell as an array, with boxes, terminals, labels and non-orthogonal
// elements; an input is
//
//   byte 0        the option set (table below)
//   then chunks   [stream index][length] and that many bytes, which replace
//                 the stream of the fuzzed-streams table (a later chunk for
//                 the same stream is appended to it)
//
// The installation and a base project are made once per process in a
// temporary directory, which is removed when the process exits.
#ifndef FUZZ_TROVASKPROJECT_H
#define FUZZ_TROVASKPROJECT_H

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "layoutgen.h"

namespace trovask_fuzz {

// The streams an input may replace, below the project's layout view.
inline const char *const fuzzed_streams[] = {
    "top/box",       "top/mc",        "top/nor",      "top/term",      "top/annotations",
    "top/info",      "leaf/box",      "leaf/nor",     "leaf/term",     "leaf/annotations",
    "leaf/mc",       "leaf/info",     "leaf/is_macro", "top/3Dbox",    "top/netterm",
};
constexpr std::size_t stream_count = sizeof fuzzed_streams / sizeof fuzzed_streams[0];

inline const std::vector<std::vector<std::string>> option_sets = {
    {},      {"-d"},  {"-d4"}, {"-w0,15,0,15"}, {"-H"},  {"-h"},  {"-N"},      {"-b"},
    {"-c1"}, {"-c0"}, {"-M"},  {"-O"},          {"-vv"}, {"-hb"}, {"-Nd2"},    {"-w-5,8,2,30", "-d2"},
};

// The options of an input of at least one byte.
inline const std::vector<std::string> &input_options(const std::uint8_t *data) {
    return option_sets[data[0] % option_sets.size()];
}

// The streams an input replaces, by their index in fuzzed_streams.
inline std::map<std::size_t, std::string> input_streams(const std::uint8_t *data, std::size_t size) {
    std::map<std::size_t, std::string> streams;
    for (std::size_t pos = 1; pos + 2 <= size;) {
        const std::size_t which = data[pos] % stream_count;
        const std::size_t length = std::min<std::size_t>(data[pos + 1], size - pos - 2);
        streams[which].append(reinterpret_cast<const char *>(data + pos + 2), length);
        pos += 2 + length;
    }
    return streams;
}

// The whole file; empty when it cannot be read.
inline std::string read_all(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Workspace {
    std::string root, install, base;
};

// Made on first use (the design written through the library, which is
// quit afterwards) and never destroyed, so that the removal at exit still
// finds it.
inline const Workspace &workspace() {
    static const Workspace &w = *[] {
        auto *made_on_heap = new Workspace;
        Workspace &made = *made_on_heap;
        // Below $TMPDIR when it is set and not empty; else in memory where
        // the system has a tmpfs (every run truncates and writes some
        // thirty files, which a disk makes the larger part of the run's
        // time), else below /tmp.
        const char *tmpdir = getenv("TMPDIR");
        std::string templ;
        if (tmpdir && *tmpdir)
            templ = tmpdir;
        else
            templ = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        templ += "/trovaskfuzz.XXXXXX";
        if (!mkdtemp(templ.data())) std::abort();
        made.root = templ;
        made.install = made.root + "/install";
        made.base = made.root + "/base";
        gen::make_installation(made.install, {{"od", 0}, {"ps", 0}, {"in", 1}, {"cmf", 0}});
        gen::make_project(made.base);
        setenv("OKVPATH", made.install.c_str(), 1);
        unsetenv("CWD");
        dmInit("trovask_fuzz");
        using gen::call;
        gen::Cell leaf{"leaf", {{0, 0, 10, 0, 4}, {2, 1, 3, 1, 3, 5, 1, 0, 0}}, {}, {}, "", false};
        leaf.nors = {{1, 1, {{0, 0}, {6, 0}, {0, 6}}}, {3, 3, {{5, 5}, {3, 1}, {45, 0}, {0, 90}}}};
        gen::Cell top{"top", {{3, -5, 40, -5, 0}}, {}, {call("a", "leaf", 0, 0, 1, 1, 12, 1, 12)}, "", false};
        top.nors = {{1, 5, {{2, 0}, {0, 20}, {10, 0}, {0, 5}}}};
        gen::write_design(made.base, {{leaf, top}, {}});
        dmQuit();
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(workspace().root, ec);
        });
        return made_on_heap;
    }();
    return w;
}

}  // namespace trovask_fuzz

#endif
