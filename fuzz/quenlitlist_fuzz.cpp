// Fuzz target: arbitrary bytes as a view's imported-cell list quenlitlist,
// read through dmGetMetaDesignData with the expansion of the remote paths;
// inputs with more lines than a list may hold are skipped.
#include <algorithm>

#include "fuzzproject.h"

// The hook returns, so the reader's failure value is what the caller sees.
void dmError(const char *) {}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzz::Workspace &w = fuzz::workspace();
    if (static_cast<std::size_t>(std::count(data, data + size, '\n')) > DM_MAXCELLS) return 0;
    fuzz::write_file(w.project + "/circuit/quenlitlist", data, size);
    dmGetMetaDesignData(DM_META_IMPORTED, w.key, "circuit");
    return 0;
}
