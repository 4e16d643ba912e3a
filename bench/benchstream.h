// A stream key over a file for the benchmarks of the format functions,
// which use only the release of the key's project and the key's file; and
// the vector forms a run uses.
#ifndef BENCH_BENCHSTREAM_H
#define BENCH_BENCHSTREAM_H

#include <cstdio>
#include <cstdlib>

#include "designdata/internal.h"

// OKV_PACK_VECTORS, where it is set, names the vector forms of the packed
// encoding the run uses (a bit each, 0 for none), so that runs of one
// binary in turn measure a vector form against the forms beside it.
inline const bool bench_vectors_chosen = [] {
    if (const char *v = std::getenv("OKV_PACK_VECTORS"))
        _dmPackVectors = static_cast<unsigned>(std::strtoul(v, nullptr, 0));
    return true;
}();

struct BenchStream {
    DmProjectKey project{};
    DmCellKey cell{};
    DmStreamKey key{};
    explicit BenchStream(FILE *fp) {
        project.release = 302;
        cell.project = &project;
        key.key = &cell;
        key.fp = fp;
    }
};

#endif
