// Benchmark of every packed format through dmPutDesignData and
// dmGetDesignData (and the annotation text lines), one record per
// iteration, with values that vary from record to record: the speed of the
// formats other than the expander's boxes (bench/dmpack_bench).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "benchstream.h"

// The hook is empty, so error reports are dropped and a failed write or read shows only through
// the return values that BM_Put and BM_Get check.
void dmError(const char *) {}

namespace {

// A power of two, so that (i + 1) & (kRecords - 1) wraps the index: 4095 + 1 = 4096, and 4096 &
// 4095 = 0.
constexpr int kRecords = 1 << 12;

// Values of a record: coordinates up to 10^6, small counts and names.
struct Values {
    // About one in three of these is a small count from 0 to 40; the rest are coordinates from
    // -10^6 to 10^6.
    int v[16];
    // About one in four is a whole coordinate stored as a double; the rest are fractions within
    // ±10000.
    double r[8];
    // Two names of at most 15 characters plus the terminator.
    char name[2][16];
};

const std::vector<Values> &values() {
    // Built on the first call and kept; the fixed seed 11 gives every run the same 4096 records.
    static const std::vector<Values> all = [] {
        std::mt19937 g(11);
        std::uniform_int_distribution<int> coord(-1000000, 1000000), small(0, 40);
        std::uniform_real_distribution<double> real(-10000.0, 10000.0);
        std::vector<Values> out(kRecords);
        for (Values &x : out) {
            for (int &v : x.v) v = g() % 3 == 0 ? small(g) : coord(g);
            for (double &r : x.r) r = g() % 4 == 0 ? static_cast<double>(coord(g)) : real(g);
            // Both names fit their 16 bytes: the longest are "inst_40" (7 characters) and
            // "cell1480" (40 × 37 = 1480, 8 characters).
            std::snprintf(x.name[0], sizeof x.name[0], "inst_%d", small(g));
            std::snprintf(x.name[1], sizeof x.name[1], "cell%d", small(g) * 37);
        }
        return out;
    }();
    return all;
}

// Shared arrays that the count-and-pair fields of the circuit records point at; counts are masked
// with & 3 or & 1, so at most three pairs are used.
int pairs_a[4] = {1, 20, 300, 4000}, pairs_b[4] = {-5, 60, -700, 8000};
// A writable array, so that the records' char * attribute fields can point at it.
char attribute[] = "w=2u l=1u";

// Fills the global record of a format from x.
void fill(int format, const Values &x) {
    const int *v = x.v;
    const double *r = x.r;
    switch (format) {
    case GEO_INFO: geo_info = {v[0], v[1], v[2], v[3]}; break;
    case GEO_MC:
        std::strcpy(geo_mc.inst_name, x.name[0]);
        std::strcpy(geo_mc.cell_name, x.name[1]);
        geo_mc.imported = v[0] & 1;
        // Builds a pure shift: entries 0 and 4 are 1, entries 2 and 5 take v[2] and v[5], and
        // entries 1 and 3 are 0.
        for (int i = 0; i < 6; ++i) geo_mc.mtx[i] = i == 0 || i == 4 ? 1 : i == 2 || i == 5 ? v[i] : 0;
        geo_mc.bxl = v[6], geo_mc.bxr = v[7], geo_mc.byb = v[8], geo_mc.byt = v[9];
        // Masks keep the repeat counts small even for negative values: -3 & 7 = 5, so nx is always
        // 0 to 7 and ny 0 to 3.
        geo_mc.dx = v[10], geo_mc.nx = v[11] & 7, geo_mc.dy = v[12], geo_mc.ny = v[13] & 3;
        break;
    case GEO_FMT3:
        std::strcpy(geo_fmt3.name, x.name[0]);
        geo_fmt3.ival = v[0];
        break;
    case GEO_TERM:
        std::strcpy(geo_term.term_name, x.name[0]);
        geo_term.mask_no = v[0] & 15, geo_term.xl = v[1], geo_term.xr = v[2];
        geo_term.yb = v[3], geo_term.yt = v[4];
        geo_term.dx = v[5], geo_term.nx = v[6] & 1, geo_term.dy = v[7], geo_term.ny = 0;
        break;
    case GEO_NOR_HEAD:
        geo_nor_head.mask_no = v[0] & 15, geo_nor_head.elem_type = v[1] & 3;
        geo_nor_head.no_xy = 4;
        // Only the first two of the eight values vary (v[2], v[3]); the rest are 0.
        for (int i = 0; i < 8; ++i) geo_nor_head.ival[i] = i < 2 ? v[2 + i] : 0;
        geo_nor_head.nx = v[10] & 3, geo_nor_head.ny = 0;
        geo_nor_head.dx = r[0], geo_nor_head.dy = 0;
        break;
    case GEO_NOR_POINT: geo_nor_point = {r[0], r[1]}; break;
    case GEO_BXX: geo_bxx = {v[0], v[1], v[2], v[3], v[4] & 7}; break;
    case GEO_FMT8: geo_fmt8 = {{v[0], v[1], v[2], v[3], v[4]}}; break;
    case GEO_FMT9: geo_fmt9 = {v[0], v[1], v[2], 'a', 'Z', v[3], v[4]}; break;
    case GEO_FMT10: geo_fmt10 = {{v[0], v[1]}}; break;
    case GEO_TID:
        // A negative odd value has v[0] % 2 == -1, not 0, so it also takes the & 255 branch: -3
        // gives 253, while any even value gives -1.
        geo_tid.term_offset = v[0] % 2 == 0 ? -1 : v[0] & 255;
        std::strcpy(geo_tid.cell_name, x.name[1]);
        std::strcpy(geo_tid.inst_name, x.name[0]);
        std::strcpy(geo_tid.term_name, x.name[0]);
        geo_tid.m_nx = v[1] & 7, geo_tid.m_ny = v[2] & 7, geo_tid.t_nx = v[3] & 7;
        geo_tid.t_ny = v[4] & 7;
        break;
    case GEO_INFO2: geo_info2 = {v[0], v[1]}; break;
    case GEO_INFO3: geo_info3 = {v[0], v[1], v[2], v[3], 1}; break;
    case GEO_NXX_HEAD:
        // One value in four gives element type 3; the others give 1.
        geo_nxx_head.elem_type = v[0] % 4 == 0 ? 3 : 1;
        geo_nxx_head.no_xy = v[1] & 63;
        geo_nxx_head.cx = r[0], geo_nxx_head.cy = r[1], geo_nxx_head.r_out = r[2];
        geo_nxx_head.r_in = r[3], geo_nxx_head.a_start = 0, geo_nxx_head.a_stop = 90;
        break;
    case GEO_NXX_POINT: geo_nxx_point = {r[0], r[1]}; break;
    case GEO_SPEC:
        std::strcpy(geo_spec.layer, "metal1");
        geo_spec.xl = v[0], geo_spec.xr = v[1], geo_spec.yb = v[2], geo_spec.yt = v[3];
        std::strcpy(geo_spec.name, x.name[1]);
        break;
    case GEO_FMT20: geo_fmt20 = {{v[0], v[1], v[2], v[3], v[4], v[5], v[6]}}; break;
    // Adding a masked width keeps xr >= xl and yt >= yb, with sides from 0 to 4095.
    case GEO_BOX_WH: geo_box_wh = {v[0], v[0] + (v[1] & 4095), v[2], v[2] + (v[3] & 4095)}; break;
    case GEO_ANNOTATIONS: {
        // Only the k3 member of the union is filled, and kind is set to 3 to match it.
        auto &l = geo_annotations.o.k3;
        geo_annotations.kind = 3;
        l.x = r[0], l.y = r[1], l.d3 = 0, l.d4 = 0, l.mask_no = v[0] & 15;
        std::strcpy(l.name, x.name[0]);
        std::strcpy(l.text, x.name[1]);
        l.extra[0] = '\0';
        break;
    }
    case CIR_MC:
        std::strcpy(cir_mc.cell_name, x.name[1]);
        std::strcpy(cir_mc.name2, x.name[0]);
        cir_mc.ival = v[0], cir_mc.attribute = attribute;
        cir_mc.ndim = v[1] & 3, cir_mc.dim_a = pairs_a, cir_mc.dim_b = pairs_b;
        break;
    case CIR_FMT101:
        std::strcpy(cir_fmt101.name, x.name[0]);
        cir_fmt101.attribute = attribute;
        cir_fmt101.n = v[0] & 3, cir_fmt101.a = pairs_a, cir_fmt101.b = pairs_b;
        break;
    case CIR_NET_HEAD:
        std::strcpy(cir_net.name, x.name[0]);
        cir_net.attribute = attribute;
        cir_net.cnt1 = v[0] & 3, cir_net.a1 = pairs_a, cir_net.b1 = pairs_b;
        std::strcpy(cir_net.name2, x.name[1]);
        cir_net.cnt2 = v[1] & 1, cir_net.a2 = pairs_a, cir_net.b2 = pairs_b;
        // No third list and no subnets are written.
        cir_net.cnt3 = 0, cir_net.nsub = 0, cir_net.subnets = nullptr;
        break;
    case CIR_FMT104: cir_fmt104 = {v[0], v[1], v[2], v[3]}; break;
    case FLP_MC:
        std::strcpy(flp_mc.inst_name, x.name[0]);
        std::strcpy(flp_mc.cell_name, x.name[1]);
        flp_mc.imported = 0;
        for (int i = 0; i < 6; ++i) flp_mc.mtx[i] = i == 0 || i == 4 ? 1 : i == 2 || i == 5 ? v[i] : 0;
        flp_mc.bxl = v[6], flp_mc.bxr = v[7], flp_mc.byb = v[8], flp_mc.byt = v[9];
        flp_mc.dx = 0, flp_mc.nx = 0, flp_mc.dy = 0, flp_mc.ny = 0;
        break;
    case FLP_FMT201: flp_fmt201 = {v[0], v[1], v[2], v[3]}; break;
    case FLP_FMT202:
        std::strcpy(flp_fmt202.name, x.name[0]);
        flp_fmt202.attribute = attribute;
        flp_fmt202.ival = v[0], flp_fmt202.xl = v[1], flp_fmt202.xr = v[2];
        flp_fmt202.yb = v[3], flp_fmt202.yt = v[4];
        flp_fmt202.dx = v[5], flp_fmt202.nx = v[6] & 1, flp_fmt202.dy = 0, flp_fmt202.ny = 0;
        break;
    default: break;
    }
}

// Gives back what a read of a format allocated.
void release(int format) {
    // Called only after a read: after fill, these fields point at pairs_a, pairs_b and attribute,
    // which are not heap blocks.
    switch (format) {
    case CIR_MC:
        std::free(cir_mc.attribute), std::free(cir_mc.dim_a), std::free(cir_mc.dim_b);
        break;
    case CIR_FMT101:
        std::free(cir_fmt101.attribute), std::free(cir_fmt101.a), std::free(cir_fmt101.b);
        break;
    case CIR_NET_HEAD:
        std::free(cir_net.attribute), std::free(cir_net.a1), std::free(cir_net.b1);
        std::free(cir_net.a2), std::free(cir_net.b2), std::free(cir_net.a3), std::free(cir_net.b3);
        break;
    case FLP_FMT202: std::free(flp_fmt202.attribute); break;
    default: break;
    }
}


// /dev/null is opened once and shared by every BM_Put run, so the time covers the encoding and
// stdio but no real device.
FILE *sink() {
    static FILE *fp = std::fopen("/dev/null", "wb");
    return fp;
}

// fill runs inside the timed loop, so its cost is part of each record's time; the format comes
// from the extra argument given at registration.
void BM_Put(benchmark::State &state, int format) {
    const auto &x = values();
    BenchStream s(sink());
    std::size_t i = 0;
    for (auto _ : state) {
        fill(format, x[i]);
        // A nonzero result counts as a failed write.
        if (dmPutDesignData(&s.key, format) != 0) state.SkipWithError("record not written");
        i = (i + 1) & (kRecords - 1);
    }
    // One record per iteration, so the rate is in records per second.
    state.SetItemsProcessed(state.iterations());
}

// All records of a format written once, then read back to back, from the
// start again after the last one.
void BM_Get(benchmark::State &state, int format) {
    char *buf = nullptr;
    std::size_t len = 0;
    // The records are gathered in memory; buf and len are valid only after the fclose below.
    FILE *mem = open_memstream(&buf, &len);
    BenchStream s(mem);
    for (const Values &x : values()) {
        fill(format, x);
        dmPutDesignData(&s.key, format);
    }
    std::fclose(mem);
    // The bytes are copied and buf freed; the vector must outlive the fmemopen stream over it,
    // which is closed before the function returns.
    std::vector<char> bytes(buf, buf + len);
    std::free(buf);

    FILE *fp = fmemopen(bytes.data(), bytes.size(), "rb");
    // The same key now reads from the memory stream.
    s.key.fp = fp;
    int n = 0;
    for (auto _ : state) {
        // Zero or a negative result counts as a failed read.
        if (dmGetDesignData(&s.key, format) <= 0) state.SkipWithError("record not read");
        // Freed after each read, so memory does not grow over millions of iterations.
        release(format);
        // The stream holds exactly kRecords records, so after the 4096th read it starts again at
        // the first.
        if (++n == kRecords) {
            std::rewind(fp);
            n = 0;
        }
    }
    std::fclose(fp);
    state.SetItemsProcessed(state.iterations());
}

struct Format {
    const char *name;
    int number;
};
// Each name becomes the suffix of a benchmark's name, such as BM_Put/GEO_INFO.
const Format formats[] = {
    {"GEO_INFO", GEO_INFO},         {"GEO_MC", GEO_MC},
    {"GEO_FMT3", GEO_FMT3},         {"GEO_TERM", GEO_TERM},
    {"GEO_NOR_HEAD", GEO_NOR_HEAD}, {"GEO_NOR_POINT", GEO_NOR_POINT},
    {"GEO_BXX", GEO_BXX},           {"GEO_FMT8", GEO_FMT8},
    {"GEO_FMT9", GEO_FMT9},         {"GEO_FMT10", GEO_FMT10},
    {"GEO_TID", GEO_TID},           {"GEO_INFO2", GEO_INFO2},
    {"GEO_INFO3", GEO_INFO3},       {"GEO_NXX_HEAD", GEO_NXX_HEAD},
    {"GEO_NXX_POINT", GEO_NXX_POINT}, {"GEO_SPEC", GEO_SPEC},
    {"GEO_FMT20", GEO_FMT20},       {"GEO_BOX_WH", GEO_BOX_WH},
    {"GEO_ANNOTATIONS", GEO_ANNOTATIONS}, {"CIR_MC", CIR_MC},
    {"CIR_FMT101", CIR_FMT101},     {"CIR_NET_HEAD", CIR_NET_HEAD},
    {"CIR_FMT104", CIR_FMT104},     {"FLP_MC", FLP_MC},
    {"FLP_FMT201", FLP_FMT201},     {"FLP_FMT202", FLP_FMT202},
};

// The initializer of this constant runs during static initialization, so both benchmarks of every
// format are registered before the benchmark main runs them.
const int registered = [] {
    for (const Format &f : formats) {
        benchmark::RegisterBenchmark((std::string("BM_Put/") + f.name).c_str(), BM_Put, f.number);
        benchmark::RegisterBenchmark((std::string("BM_Get/") + f.name).c_str(), BM_Get, f.number);
    }
    return 0;
}();

}  // namespace
