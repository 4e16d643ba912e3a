// Fuzz target: arbitrary bytes as a project's projlist, read through
// dmGetMetaDesignData; inputs with more paths than the list may hold are
// skipped, as they end the process by design.
#include "fuzzproject.h"

// The hook returns, so the reader's failure value is what the caller sees.
void dmError(const char *) {}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzz::Workspace &w = fuzz::workspace();
    if (fuzz::count_tokens(data, size, true) > 127) return 0;
    fuzz::write_file(w.project + "/projlist", data, size);
    dmGetMetaDesignData(DM_META_PROJLIST, w.key);
    return 0;
}
