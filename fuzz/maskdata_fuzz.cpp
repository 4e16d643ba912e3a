// Fuzz target: arbitrary bytes as a process's maskdata, read by the mask
// table reader.
#include "fuzzproject.h"

// The hook returns, so the reader's failure value is what the caller sees.
void dmError(const char *) {}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzz::Workspace &w = fuzz::workspace();
    const std::string path = w.process_dir + "/maskdata";
    fuzz::write_file(path, data, size);
    // No project holds the table, and the fuzzer reads very many: it is
    // given back at once.
    if (DmProcessData *p = _dmReadMaskdata(path.c_str())) _dmReleaseProcessData(p);
    return 0;
}
