// Fuzz target: arbitrary bytes as a project's cell-status file .dmxdata,
// read line by line with dmGetXData and searched with dmGetCellStatus for
// fixed names and for the names the input's own lines begin with, on the
// file and on the lines of one reading of it (_dmReadCellStatusOnce): a
// difference of the answers aborts the run.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "designdata/internal.h"
#include "fuzzproject.h"

namespace {

int hook_calls = 0;

// A lookup's whole answer: result, dmerrno, the fields and the hook calls.
std::string look_up(fuzz::Workspace &w, std::string name) {
    DmCellStatus status{name.data(), 0, 0, 0, nullptr};
    hook_calls = 0;
    dmerrno = 0;
    const int r = dmGetCellStatus(w.key, &status);
    std::string answer = std::to_string(r) + " " + std::to_string(dmerrno) + " " + std::to_string(hook_calls);
    if (r >= 0)
        answer += " " + std::to_string(status.timestamp) + " " + std::to_string(status.celltype) + " " +
                  std::to_string(status.interfacetype) + " " + status.masks;
    return answer;
}

}  // namespace

// The hook returns, so the reader's failure value is what the caller sees.
void dmError(const char *) { ++hook_calls; }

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
    std::vector<std::string> each;
    for (const std::string &name : names) each.push_back(look_up(w, name));
    _dmReadCellStatusOnce(true);
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (look_up(w, names[i]) != each[i]) {
            std::fprintf(stderr, "lookup of name %zu differs when the file is read once\n", i);
            std::abort();
        }
    }
    _dmReadCellStatusOnce(false);

    if (FILE *fp = dmOpenXData(w.key, "r")) {
        DmCellStatus status{};
        // Every call consumes a line, so the file's size bounds the loop.
        for (std::size_t n = 0; n <= size && dmGetXData(fp, &status) != 0; ++n) {
        }
        std::fclose(fp);
    }
    return 0;
}
