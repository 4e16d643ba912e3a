// Benchmarks of the value library: to_term of distinct integers and of
// random strings from 100,000 to 4,000,000 values (the term table's bucket
// array stays at 65537), collect_garbage over 1,000,000 values with 10 % and
// 90 % of them reachable (target: at most 50 ns a value), and read_value
// over a 10 MB text of nested lists and mappings (target: at least 50 MB/s).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "libval/read.h"
#include "libval/VALTermTable.h"

namespace {

using libval::VALAllocator;

// The heap's deferred work for the small blocks a collection freed: the
// allocator merges them at its next request of a medium-sized block, which
// would otherwise be charged to whatever runs next.
void settle_heap() { std::free(std::malloc(64 * 1024)); }

// Time per conversion or per value, from the items of one iteration.
benchmark::Counter per_item(double items) {
    return benchmark::Counter(items, benchmark::Counter::kIsIterationInvariantRate |
                                         benchmark::Counter::kInvert);
}

void convert_all(benchmark::State &state, const std::vector<VALAllocator *> &made) {
    std::vector<VALAllocator *> slots(made);
    state.ResumeTiming();
    for (VALAllocator *&slot : slots) libval::to_term(&slot);
    state.PauseTiming();
    benchmark::DoNotOptimize(slots.data());
}

void BM_ToTermIntegers(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<VALAllocator *> made;
        made.reserve(n);
        for (int i = 0; i < n; ++i) made.push_back(new libval::VALInteger(i * 7 + 1));
        convert_all(state, made);
        libval::collect_garbage();
        settle_heap();
        state.ResumeTiming();
    }
    state.counters["per_conversion"] = per_item(n);
}

void BM_ToTermStrings(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    std::mt19937 random(3);
    std::uniform_int_distribution<int> letter('a', 'z'), length(6, 16);
    std::vector<std::string> texts(n);
    for (std::string &text : texts)
        for (int k = length(random); k > 0; --k) text += static_cast<char>(letter(random));
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<VALAllocator *> made;
        made.reserve(n);
        for (const std::string &text : texts) made.push_back(new libval::VALString(text));
        convert_all(state, made);
        libval::collect_garbage();
        settle_heap();
        state.ResumeTiming();
    }
    state.counters["per_conversion"] = per_item(n);
}

// 1,000,000 values: integers and strings, the reachable share held by lists
// of 1000 elements under one reference (the lists count among the values).
void BM_CollectGarbage(benchmark::State &state) {
    const int total = 1000000;
    const int percent = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        libval::VALRef<libval::VALValueList> root(new libval::VALValueList);
        libval::VALValueList *chunk = nullptr;
        int made = 1;
        for (int i = 0; made < total; ++i) {
            VALAllocator *value = i % 2 ? static_cast<VALAllocator *>(new libval::VALInteger(i))
                                        : new libval::VALString("value");
            ++made;
            if (i % 100 < percent) {
                if (!chunk || chunk->size() == 1000) {
                    chunk = new libval::VALValueList;
                    ++made;
                    libval::VALCommonRef<VALAllocator> slot(chunk);
                    root->append(slot);
                }
                libval::VALCommonRef<VALAllocator> slot(value);
                chunk->append(slot);
            }
        }
        settle_heap();
        state.ResumeTiming();
        libval::collect_garbage();
        settle_heap();
        state.PauseTiming();
        root = nullptr;
        libval::collect_garbage();
        state.ResumeTiming();
    }
    state.counters["per_value"] = per_item(total);
}

// Records of a layout-like description: mappings with string keys from a
// small vocabulary, lists of coordinates and of names, nested three deep.
std::string nested_text(std::size_t bytes) {
    std::mt19937 random(11);
    std::uniform_int_distribution<int> coord(-100000, 100000);
    const char *layers[] = {"metal1", "metal2", "poly", "diff", "contact", "via"};
    std::string text = "{\n";
    for (int cell = 0; text.size() < bytes; ++cell) {
        if (cell) text += ",\n";
        text += "{(\"name\":\"cell_" + std::to_string(cell) + "\", \"box\":{";
        for (int k = 0; k < 4; ++k) text += (k ? "," : "") + std::to_string(coord(random));
        text += "}, \"layers\":{(";
        for (int l = 0; l < 3; ++l) {
            text += std::string(l ? "," : "") + "\"" + layers[random() % 6] + "\":{";
            for (int b = 0; b < 4; ++b) {
                text += b ? "," : "";
                text += "{" + std::to_string(coord(random)) + "," + std::to_string(coord(random)) + "}";
            }
            text += "}";
        }
        text += ")}, \"calls\":{\"inv\",\"nand2\",\"nor2\"}, \"flags\":{(\"macro\":0,\"device\":1)})}";
    }
    return text + "\n}\n";
}

void BM_ReadValue(benchmark::State &state) {
    static const std::string text = nested_text(10 * 1000 * 1000);
    for (auto _ : state) {
        libval::VALReadIterator it{text.c_str(), "bench", 1};
        libval::VALRef<VALAllocator> value = libval::read_value(it);
        benchmark::DoNotOptimize(value.get());
        state.PauseTiming();
        value = nullptr;
        libval::collect_garbage();
        settle_heap();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(text.size()));
}

}  // namespace

BENCHMARK(BM_ToTermIntegers)->Arg(100000)->Arg(1000000)->Arg(4000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToTermStrings)->Arg(100000)->Arg(1000000)->Arg(4000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CollectGarbage)->Arg(10)->Arg(90)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadValue)->Unit(benchmark::kMillisecond);
