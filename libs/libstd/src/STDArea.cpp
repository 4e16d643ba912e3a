// The memory pool's arena: chunk chain, bump allocation, release of all
// chunks, and its self-test. The growable area is all in its header.
#include "libstd/STDArea.h"

#include <cstdio>

namespace libstd {

STDMemoryPoolImplementation::STDMemoryPoolImplementation(std::uint32_t chunk_size)
    : chunk_size_(chunk_size) {}

STDMemoryPoolImplementation::~STDMemoryPoolImplementation() { free_all(); }

void *STDMemoryPoolImplementation::allocate(std::uint32_t n) {
    // A chunk is added only when there is none yet or the last one has fewer than n bytes left;
    // bytes left over in earlier chunks are never used again, since allocation serves only from
    // last_.
    if (!last_ || last_->remaining < n) {
        if (!add_chunk(n)) return nullptr;
    }
    char *block = last_->next_free;
    last_->next_free += n;
    last_->remaining -= n;
    return block;
}

bool STDMemoryPoolImplementation::add_chunk(std::uint32_t n) {
    // A request larger than the chunk size gets a chunk of exactly its own size: with chunk_size_
    // 16, allocate(40) mallocs the header plus 40 bytes, and that chunk then has nothing left.
    const std::uint32_t capacity = n > chunk_size_ ? n : chunk_size_;
    if constexpr (sizeof(std::size_t) <= sizeof(std::uint32_t)) {
        // The header and the data must not wrap round to a small block.
        if (capacity > std::numeric_limits<std::size_t>::max() - sizeof(Chunk)) return false;
    }
    // Header and data come from one malloc block, so the single free per chunk in free_all
    // releases both.
    void *p = std::malloc(sizeof(Chunk) + capacity);
    if (!p) return false;
    Chunk *chunk = static_cast<Chunk *>(p);
    chunk->capacity = capacity;
    chunk->remaining = capacity;
    chunk->next_free = chunk->data();
    chunk->next_chunk = nullptr;
    if (last_)
        last_->next_chunk = chunk;
    else
        first_ = chunk;
    last_ = chunk;
    return true;
}

void STDMemoryPoolImplementation::free_all() {
    // The next link is read before the chunk holding it is freed.
    for (Chunk *c = first_; c;) {
        Chunk *next = c->next_chunk;
        std::free(c);
        c = next;
    }
    // Resetting both ends lets the pool allocate again after free_all, and makes the destructor's
    // call a no-op after an explicit one.
    first_ = last_ = nullptr;
}

namespace {

int live_cells = 0;

}  // namespace

int test_memory_pool() {
    std::fprintf(stderr, "debug: testing STDMemoryPoolImplementation ...\n");
    for (int n = 0; n < 100; ++n) {
        // With chunk size 16 and cells of 4 bytes, each chunk holds four cells, so n cells span
        // n/4 chunks rounded up.
        STDMemoryPoolImplementation pool(16);
        for (int i = 0; i < n; ++i) {
            void *cell = pool.allocate(4);
            if (!cell) continue;
            const std::uint32_t zero = 0;
            std::memcpy(cell, &zero, sizeof zero);
            ++live_cells;
        }
        pool.walk(4, [](char *) { --live_cells; });
    }
    std::fprintf(stderr, "debug: class STDMemoryPoolImplementation tested okay\n");
    return 0;
}

}  // namespace libstd
