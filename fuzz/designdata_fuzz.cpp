// Fuzz target: arbitrary bytes as a stream file, read with dmGetDesignData
// in every layout format until the stream ends or a read fails, each record
// written back with dmPutDesignData. The first byte picks the release.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "designdata/dm.h"

// The hook returns, so the reader's failure value is what the loop sees.
void dmError(const char *) {}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 2) return 0;
    static const int releases[] = {3, 301, 302};
    static FILE *sink = std::fopen("/dev/null", "wb");

    DmProjectKey project{};
    project.release = releases[data[0] % 3];
    DmCellKey cell{};
    cell.project = &project;
    DmStreamKey in{}, out{};
    in.key = out.key = &cell;
    out.fp = sink;

    std::vector<std::uint8_t> bytes(data + 1, data + size);
    for (int format = GEO_INFO; format <= GEO_ANNOTATIONS + 1; ++format) {
        in.fp = fmemopen(bytes.data(), bytes.size(), "rb");
        if (!in.fp) return 0;
        // Every successful read consumes at least one byte.
        for (std::size_t n = 0; n <= bytes.size() && dmGetDesignData(&in, format) > 0; ++n)
            dmPutDesignData(&out, format);
        std::fclose(in.fp);
    }
    return 0;
}
