// Growable areas and the memory pool: exact capacities, zero-filled growth,
// the out-of-memory report under a lowered address-space limit and for
// counts past the size type, chunk carving, the element walk, refused
// allocations and the self-test.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <limits>
#include <string>

#include "libstd/STDArea.h"
#include "libstd/internal.h"
#include "testbase.h"

#if defined(__SANITIZE_ADDRESS__)
// A refused allocation must come back as null here, as it does without the
// sanitizer.
extern "C" const char *__asan_default_options() { return "allocator_may_return_null=1"; }
#endif

namespace {

using libstd::STDArea;
using libstd::STDMemoryPool;
using Pool = libstd::STDMemoryPoolImplementation;

// Lowers the address-space limit to what the process maps now plus 64 MiB,
// so that any larger request fails.
void limit_address_space() {
    std::ifstream statm("/proc/self/statm");
    unsigned long pages = 0;
    statm >> pages;
    const rlim_t limit = pages * static_cast<rlim_t>(getpagesize()) + (64u << 20);
    struct rlimit rl = {limit, limit};
    if (setrlimit(RLIMIT_AS, &rl) != 0) std::_Exit(3);
}

TEST(Area, CapacityFollowsRequestsExactly) {
    STDArea<int> a;
    EXPECT_EQ(a.data(), nullptr);
    a.reserve(0);
    EXPECT_EQ(a.data(), nullptr);
    EXPECT_EQ(a.capacity(), 0u);
    a.reserve(3);
    int *storage = a.data();
    ASSERT_NE(storage, nullptr);
    a.reserve(2);
    a.reserve(3);
    EXPECT_EQ(a.data(), storage);
    EXPECT_EQ(a.capacity(), 3u);
    for (int v : {1, 2, 3}) a.append(v);
    EXPECT_EQ(a.capacity(), 3u);
    a.append(4);
    EXPECT_EQ(a.capacity(), 4u);  // one more, not twice as many
    EXPECT_EQ(a.size(), 4u);
    for (std::uint32_t i = 0; i < 4; ++i) EXPECT_EQ(*a.element(i), static_cast<int>(i + 1));
    a.append(*a.element(0));  // a value inside the storage that append moves
    EXPECT_EQ(*a.element(4), 1);
    a.clear();
    EXPECT_EQ(a.size(), 0u);
    EXPECT_EQ(a.capacity(), 5u);
}

TEST(Area, ResizeZeroFillsGrowthAndKeepsStorageWhenShrinking) {
    STDArea<char *> a;
    a.resize(2);
    char c;
    *a.element(0) = *a.element(1) = &c;
    a.resize(5);
    EXPECT_EQ(a.capacity(), 5u);
    EXPECT_EQ(*a.element(1), &c);
    for (std::uint32_t i = 2; i < 5; ++i) EXPECT_EQ(*a.element(i), nullptr);
    *a.element(4) = &c;
    a.resize(2);
    EXPECT_EQ(a.size(), 2u);
    EXPECT_EQ(a.capacity(), 5u);
    a.resize(5);  // exposed again: zero, not the old value
    EXPECT_EQ(*a.element(4), nullptr);
}

TEST(Area, ExhaustedMemoryIsTheOutOfMemoryReport) {
    auto r = ts::run_in_child([] {
        limit_address_space();
        STDArea<char> a;
        a.reserve(1u << 30);
    });
    EXPECT_EQ(r.signal(), SIGABRT);
    EXPECT_EQ(r.err, "\ninternal: *** Out of memory at libstd/STDArea:332\n");
}

// A count past the size type is the out-of-memory report, never a wrap to a
// small count and a write past the storage: the area's counts are set near
// the bound without the storage behind them.
TEST(Area, CountsPastTheSizeTypeAreTheOutOfMemoryReport) {
    constexpr std::uint32_t max = std::numeric_limits<std::uint32_t>::max();
    EXPECT_EQ(libstd::checked_count(max), max);
    const std::function<void()> cases[] = {
        [] {
            STDArea<char> a;
            libstd::AreaTestAccess::set_counts(a, max, max);
            a.append('x');
        },
        [] { libstd::checked_count(std::uint64_t{max} + 1); },
    };
    for (const auto &fn : cases) {
        auto r = ts::run_in_child(fn);
        EXPECT_EQ(r.signal(), SIGABRT);
        EXPECT_EQ(r.err, "\ninternal: *** Out of memory at libstd/STDArea:332\n");
    }
}

TEST(MemoryPool, ChunksAreCarvedByteByByte) {
    Pool pool(16);
    EXPECT_EQ(pool.first_chunk(), nullptr);
    pool.free_all();  // nothing to release
    void *empty = pool.allocate(0);
    ASSERT_NE(pool.first_chunk(), nullptr);
    EXPECT_EQ(empty, pool.first_chunk()->data());
    EXPECT_EQ(pool.first_chunk()->capacity, 16u);
    pool.free_all();
    EXPECT_EQ(pool.first_chunk(), nullptr);
    EXPECT_EQ(pool.last_chunk(), nullptr);

    char *blocks[5];
    for (char *&b : blocks) b = static_cast<char *>(pool.allocate(4));
    const Pool::Chunk *first = pool.first_chunk();
    Pool::Chunk *second = first->next_chunk;
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second, pool.last_chunk());
    for (int i = 1; i < 4; ++i) EXPECT_EQ(blocks[i], blocks[0] + 4 * i);  // no padding
    EXPECT_EQ(first->remaining, 0u);
    EXPECT_EQ(blocks[4], second->data());
    EXPECT_EQ(second->remaining, 12u);
    EXPECT_EQ(second->next_free, second->data() + 4);

    // A request above the chunk size gets a chunk of exactly that size; the
    // next small one starts another, abandoning what the second had left.
    char *big = static_cast<char *>(pool.allocate(40));
    Pool::Chunk *third = second->next_chunk;
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(big, third->data());
    EXPECT_EQ(third->capacity, 40u);
    EXPECT_EQ(third->remaining, 0u);
    char *small = static_cast<char *>(pool.allocate(1));
    ASSERT_NE(third->next_chunk, nullptr);
    EXPECT_EQ(small, third->next_chunk->data());
    EXPECT_EQ(second->remaining, 12u);
}

TEST(MemoryPool, RefusedChunkLeavesThePoolUnchanged) {
    auto r = ts::run_in_child([] {
        Pool pool(16);
        void *a = pool.allocate(8);
        limit_address_space();
        void *refused = pool.allocate(1u << 30);
        const bool unchanged = refused == nullptr && pool.last_chunk() == pool.first_chunk() &&
                               pool.first_chunk()->remaining == 8;
        std::printf("%d %d", unchanged, pool.allocate(8) == static_cast<char *>(a) + 8);
    });
    EXPECT_EQ(r.out, "1 1");
}

int live = 0;
struct Counted {
    Counted() { ++live; }
    ~Counted() { --live; }
    std::int32_t value;
};

TEST(MemoryPool, TypedPoolDestroysEveryElementAcrossChunks) {
    {
        STDMemoryPool<Counted> pool(3);  // chunks of four elements
        EXPECT_EQ(pool.implementation().chunk_size(), 4 * sizeof(Counted));
        ASSERT_NE(pool.allocate(3), nullptr);
        ASSERT_NE(pool.allocate(0), nullptr);  // no element, no new chunk
        ASSERT_NE(pool.allocate(2), nullptr);
        ASSERT_NE(pool.allocate(9), nullptr);  // larger than a chunk
        EXPECT_EQ(live, 14);
        pool.clear();
        EXPECT_EQ(live, 0);
        EXPECT_EQ(pool.implementation().first_chunk(), nullptr);
        ASSERT_NE(pool.allocate(5), nullptr);
        EXPECT_EQ(live, 5);
    }
    EXPECT_EQ(live, 0);  // the destructor clears

    // allocate(0) on an empty pool makes a chunk that holds no element.
    STDMemoryPool<Counted> empty(3);
    ASSERT_NE(empty.allocate(0), nullptr);
    empty.clear();
    EXPECT_EQ(live, 0);

    STDMemoryPool<double> doubles(3);
    doubles.allocate(1);
    double *d = doubles.allocate(7);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(d) % alignof(double), 0u);

    STDMemoryPool<char> chars(16384);
    EXPECT_EQ(chars.implementation().chunk_size(), 16385u);
    EXPECT_EQ(empty.allocate(0x40000000u), nullptr);  // more bytes than a chunk can count
}

TEST(MemoryPool, SelfTestPrintsItsTwoLines) {
    auto r = ts::run_in_child([] { std::printf("%d", libstd::test_memory_pool()); });
    EXPECT_EQ(r.out, "0");
    EXPECT_EQ(r.err,
              "debug: testing STDMemoryPoolImplementation ...\n"
              "debug: class STDMemoryPoolImplementation tested okay\n");
}

}  // namespace
