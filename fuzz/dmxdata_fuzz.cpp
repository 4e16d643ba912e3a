// Fuzz target: arbitrary bytes as a project's cell-status file .dmxdata,
// read line by line with dmGetXData and searched with dmGetCellStatus for
// fixed names and for the names the input's own lines begin with.
#include <string>
#include <vector>

#include "fuzzproject.h"

// The hook returns, so the reader's failure value is what the caller sees.
void dmError(const char *) {}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzz::Workspace &w = fuzz::workspace();
    fuzz::write_file(w.project + "/.dmxdata", data, size);

    const std::string text(reinterpret_cast<const char *>(data), size);
    std::vector<std::string> names = {"a", "abc", "zz"};
    for (std::size_t start = 0; start < text.size() && names.size() < 8;) {
        std::size_t end = text.find_first_of(" \n", start);
        if (end == std::string::npos) end = text.size();
        if (end > start) names.push_back(text.substr(start, end - start));
        std::size_t next = text.find('\n', start);
        start = next == std::string::npos ? text.size() : next + 1;
    }
    for (std::string &name : names) {
        DmCellStatus status{name.data(), 0, 0, 0, nullptr};
        dmGetCellStatus(w.key, &status);
    }

    if (FILE *fp = dmOpenXData(w.key, "r")) {
        DmCellStatus status{};
        // Every call consumes a line, so the file's size bounds the loop.
        for (std::size_t n = 0; n <= size && dmGetXData(fp, &status) != 0; ++n) {
        }
        std::fclose(fp);
    }
    return 0;
}
