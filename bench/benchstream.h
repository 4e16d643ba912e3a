// A stream key over a file for the benchmarks of the format functions,
// which use only the release of the key's project and the key's file.
#ifndef BENCH_BENCHSTREAM_H
#define BENCH_BENCHSTREAM_H

#include <cstdio>

#include "designdata/dm.h"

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
