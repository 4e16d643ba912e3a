// Benchmark of the packed record encoding: _dmPack and _dmUnpack of output
// boxes (GEO_BXX, "DDDDD") and boxes (GEO_BOX, "DDDDDDDDD") with coordinates
// up to 10^6, one record per iteration, and the same records through
// dmPutDesignData and dmGetDesignData. Targets for a box: at most 20 ns
// each way through _dmPack and _dmUnpack, 25 ns through the format
// functions. bench/dmformat_bench times every other format.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <vector>

#include "benchstream.h"
#include "designdata/internal.h"

void dmError(const char *) {}

namespace {

constexpr int kRecords = 1 << 16;

struct Box {
    int v[9];
};

// Boxes of up to 10^6 in each coordinate; one in ten repeated.
std::vector<Box> make_boxes() {
    std::mt19937 g(7);
    std::uniform_int_distribution<int> coord(-1000000, 1000000), small(1, 50);
    std::vector<Box> boxes(kRecords);
    for (Box &b : boxes) {
        int xl = coord(g), yb = coord(g);
        int rep = g() % 10 == 0;
        b = {{small(g), xl, xl + small(g) * 100, yb, yb + small(g) * 100, rep * small(g) * 10,
              rep * small(g), rep * small(g) * 10, rep * small(g)}};
    }
    return boxes;
}

const std::vector<Box> &boxes() {
    static const std::vector<Box> b = make_boxes();
    return b;
}

FILE *sink() {
    static FILE *fp = [] {
        FILE *f = std::fopen("/dev/null", "wb");
        std::setvbuf(f, nullptr, _IOFBF, 1 << 20);
        return f;
    }();
    return fp;
}

void pack_one(FILE *fp, const Box &b, bool bxx) {
    if (bxx)
        _dmPack(fp, "DDDDD", b.v[1], b.v[2], b.v[3], b.v[4], b.v[0]);
    else
        _dmPack(fp, "DDDDDDDDD", b.v[0], b.v[1], b.v[2], b.v[3], b.v[4], b.v[5], b.v[6],
                b.v[7], b.v[8]);
}

void BM_Pack(benchmark::State &state, bool bxx) {
    const auto &b = boxes();
    FILE *fp = sink();
    std::size_t i = 0;
    for (auto _ : state) {
        pack_one(fp, b[i], bxx);
        i = (i + 1) & (kRecords - 1);
    }
    state.SetItemsProcessed(state.iterations());
}

// The stream of all records, packed once.
const std::vector<char> &stream(bool bxx) {
    static std::vector<char> bytes[2];
    if (bytes[bxx].empty()) {
        char *buf = nullptr;
        std::size_t len = 0;
        FILE *mem = open_memstream(&buf, &len);
        for (const Box &b : boxes()) pack_one(mem, b, bxx);
        std::fclose(mem);
        bytes[bxx].assign(buf, buf + len);
        std::free(buf);
    }
    return bytes[bxx];
}

// Reads the stream back to back, from the start again after the last record.
template <class ReadOne>
void read_records(benchmark::State &state, bool bxx, ReadOne read_one) {
    std::vector<char> bytes = stream(bxx);
    FILE *fp = fmemopen(bytes.data(), bytes.size(), "rb");
    std::setvbuf(fp, nullptr, _IOFBF, 1 << 16);
    int n = 0;
    for (auto _ : state) {
        if (read_one(fp) < 0) state.SkipWithError("record not read");
        if (++n == kRecords) {
            std::rewind(fp);
            n = 0;
        }
    }
    std::fclose(fp);
    state.SetItemsProcessed(state.iterations());
}

void BM_Unpack(benchmark::State &state, bool bxx) {
    Box r{};
    read_records(state, bxx, [&](FILE *fp) {
        int got = bxx ? _dmUnpack(fp, "DDDDD", &r.v[1], &r.v[2], &r.v[3], &r.v[4], &r.v[0])
                      : _dmUnpack(fp, "DDDDDDDDD", &r.v[0], &r.v[1], &r.v[2], &r.v[3], &r.v[4],
                                  &r.v[5], &r.v[6], &r.v[7], &r.v[8]);
        benchmark::DoNotOptimize(r);
        return got;
    });
}


void BM_PutDesignData(benchmark::State &state, bool bxx) {
    const auto &b = boxes();
    BenchStream s(sink());
    std::size_t i = 0;
    for (auto _ : state) {
        const int *v = b[i].v;
        if (bxx) {
            geo_bxx = {v[1], v[2], v[3], v[4], v[0]};
        } else {
            geo_box.mask_no = v[0], geo_box.xl = v[1], geo_box.xr = v[2], geo_box.yb = v[3];
            geo_box.yt = v[4], geo_box.dx = v[5], geo_box.nx = v[6], geo_box.dy = v[7];
            geo_box.ny = v[8];
        }
        dmPutDesignData(&s.key, bxx ? GEO_BXX : GEO_BOX);
        i = (i + 1) & (kRecords - 1);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_GetDesignData(benchmark::State &state, bool bxx) {
    BenchStream s(nullptr);
    read_records(state, bxx, [&](FILE *fp) {
        s.key.fp = fp;
        int got = dmGetDesignData(&s.key, bxx ? GEO_BXX : GEO_BOX);
        benchmark::DoNotOptimize(geo_bxx);
        benchmark::DoNotOptimize(geo_box);
        return got;
    });
}

}  // namespace

BENCHMARK_CAPTURE(BM_Pack, GEO_BXX, true);
BENCHMARK_CAPTURE(BM_Pack, GEO_BOX, false);
BENCHMARK_CAPTURE(BM_Unpack, GEO_BXX, true);
BENCHMARK_CAPTURE(BM_Unpack, GEO_BOX, false);
BENCHMARK_CAPTURE(BM_PutDesignData, GEO_BXX, true);
BENCHMARK_CAPTURE(BM_PutDesignData, GEO_BOX, false);
BENCHMARK_CAPTURE(BM_GetDesignData, GEO_BXX, true);
BENCHMARK_CAPTURE(BM_GetDesignData, GEO_BOX, false);
