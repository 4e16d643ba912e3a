// Set-up shared by the metadata fuzz targets: a temporary installation with
// one process, a project in it, and the library started once per process.
// The directory tree is removed when the process exits.
#ifndef FUZZ_FUZZPROJECT_H
#define FUZZ_FUZZPROJECT_H

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "designdata/internal.h"

namespace fuzz {

inline void write_file(const std::string &path, const void *data, std::size_t size) {
    FILE *fp = std::fopen(path.c_str(), "wb");
    if (!fp) std::abort();
    if (size) std::fwrite(data, 1, size, fp);
    std::fclose(fp);
}

inline void write_text(const std::string &path, const std::string &text) {
    write_file(path, text.data(), text.size());
}

// A project directory with its .dmrc and the three views.
inline void make_project(const std::string &dir) {
    for (const char *view : {"layout", "circuit", "floorplan"})
        std::filesystem::create_directories(dir + "/" + view);
    write_text(dir + "/.dmrc", "301\n1\n0.5\n1\n");
}

struct Workspace {
    std::string root;         // removed at exit
    std::string process_dir;  // of process 1, "proc1"
    std::string project;      // open as `key`
    DmProjectKey *key = nullptr;
};

// Made on first use and never destroyed, so that the removal at exit still
// finds it.
inline Workspace &workspace() {
    static Workspace &w = *[] {
        auto *made_on_heap = new Workspace;
        Workspace &made = *made_on_heap;
        // Below $TMPDIR when it is set and not empty, else below /tmp.
        const char *tmpdir = getenv("TMPDIR");
        std::string templ = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/okvfuzz.XXXXXX";
        if (!mkdtemp(templ.data())) std::abort();
        made.root = templ;
        const std::string install = made.root + "/install";
        made.process_dir = install + "/share/lib/process/proc1";
        std::filesystem::create_directories(made.process_dir);
        write_text(install + "/share/lib/process/processlist", "1 proc1\n");
        write_text(made.process_dir + "/maskdata", "\"proc\" \"one\"\nod 0 0 0 0 0 0 0 0 0\n");
        made.project = made.root + "/project";
        make_project(made.project);
        setenv("OKVPATH", install.c_str(), 1);
        unsetenv("CWD");
        dmInit("fuzz");
        made.key = dmOpenProject(made.project.c_str(), DM_PROJ_READ | DM_PROJ_WRITE);
        if (!made.key) std::abort();
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(workspace().root, ec);
        });
        return made_on_heap;
    }();
    return w;
}

// The number of list tokens in data, counted by the library's own reader.
inline std::size_t count_tokens(const std::uint8_t *data, std::size_t size, bool skip_comments) {
    if (!size) return 0;
    FILE *fp = fmemopen(const_cast<std::uint8_t *>(data), size, "rb");
    if (!fp) std::abort();
    std::size_t n = 0;
    char token[2];  // only the first character matters
    while (_dmReadToken(fp, token, sizeof token) >= 0)
        if (!skip_comments || token[0] != '#') ++n;
    std::fclose(fp);
    return n;
}

}  // namespace fuzz

#endif
