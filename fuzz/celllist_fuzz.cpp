// Fuzz target: arbitrary bytes as a view's celllist, read through
// dmGetMetaDesignData; inputs with more names than a list may hold are
// skipped, as they end the process by design.
#include "fuzzproject.h"

// The hook returns, so the reader's failure value is what the caller sees.
void dmError(const char *) {}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzz::Workspace &w = fuzz::workspace();
    if (fuzz::count_tokens(data, size, false) > DM_MAXCELLS) return 0;
    fuzz::write_file(w.project + "/layout/celllist", data, size);
    dmGetMetaDesignData(DM_META_CELLLIST, w.key, "layout");
    return 0;
}
