// Fuzz target: arbitrary bytes as a project's .dmrc, read by dmOpenProject
// for reading or for writing (the first byte chooses); an opened project is
// closed again.
#include "fuzzproject.h"

// The hook returns, so the reader's failure value is what the caller sees.
void dmError(const char *) {}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzz::Workspace &w = fuzz::workspace();
    static const std::string dir = [&] {
        std::string d = w.root + "/rc";
        fuzz::make_project(d);
        return d;
    }();
    if (size < 1) return 0;
    fuzz::write_file(dir + "/.dmrc", data + 1, size - 1);
    const int mode = data[0] & 1 ? DM_PROJ_WRITE : DM_PROJ_READ;
    if (DmProjectKey *key = dmOpenProject(dir.c_str(), mode)) dmCloseProject(key, DM_COMPLETE);
    return 0;
}
