// Fuzz target: arbitrary bytes as the installation's processlist, searched
// by the process-directory lookup for process 1 and for an id taken from the
// input's first byte.
#include "fuzzproject.h"

// The hook returns, so the reader's failure value is what the caller sees.
void dmError(const char *) {}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzz::Workspace &w = fuzz::workspace();
    if (size < 1) return 0;
    fuzz::write_file(std::string(dmInstallPath) + "/share/lib/process/processlist", data + 1, size - 1);
    for (int id : {1, static_cast<int>(data[0])}) {
        _dmResetProcessCache();  // each lookup reads the list
        _dmGetProcPath(id, "maskdata", w.key);
    }
    return 0;
}
