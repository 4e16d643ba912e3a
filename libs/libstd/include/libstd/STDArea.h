// Two containers for raw buffers handed to system calls: the growable area
// STDArea (capacity follows requests exactly; exhausted memory is fatal) and
// the chunked bump arena STDMemoryPoolImplementation with its typed wrapper
// STDMemoryPool (blocks are never freed one by one).
#ifndef LIBSTD_STDAREA_H
#define LIBSTD_STDAREA_H

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>

#include "libstd/assertions.h"

namespace libstd {

// n as a count of the areas' and the pools' unsigned 32-bit size type. A
// count past its range is the out-of-memory report, as exhausted memory
// is: no size computation of an area wraps round to a small count.
inline std::uint32_t checked_count(std::uint64_t n) {
    if (n > std::numeric_limits<std::uint32_t>::max()) out_of_memory("libs/libstd/STDArea", 332);
    return static_cast<std::uint32_t>(n);
}

// A contiguous array of plain elements on malloc and realloc. New elements
// are zero; dropped ones need no clean-up.
template <class T>
class STDArea {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                  "STDArea holds plain values only");

public:
    STDArea() = default;
    ~STDArea() { std::free(data_); }
    STDArea(const STDArea &) = delete;
    STDArea &operator=(const STDArea &) = delete;

    T *data() const { return data_; }
    std::uint32_t size() const { return size_; }
    std::uint32_t capacity() const { return capacity_; }
    // The caller keeps i below the size.
    T *element(std::uint32_t i) const { return data_ + i; }

    // Grows the storage to exactly n elements when it holds fewer.
    void reserve(std::uint32_t n) {
        if (capacity_ >= n) return;
        if constexpr (sizeof(std::size_t) <= sizeof(std::uint32_t)) {
            if (n > std::numeric_limits<std::size_t>::max() / sizeof(T))
                out_of_memory("libs/libstd/STDArea", 332);
        }
        const std::size_t bytes = static_cast<std::size_t>(n) * sizeof(T);
        void *p = data_ ? std::realloc(data_, bytes) : std::malloc(bytes);
        if (!p) out_of_memory("libs/libstd/STDArea", 332);
        data_ = static_cast<T *>(p);
        capacity_ = n;
    }

    // Growing zero-fills the new elements; shrinking keeps the storage.
    void resize(std::uint32_t n) {
        reserve(n);
        if (n > size_) std::memset(static_cast<void *>(data_ + size_), 0, (n - size_) * sizeof(T));
        size_ = n;
    }

    void append(const T &value) {
        const T copy = value;  // value may lie in the storage that reserve moves
        reserve(checked_count(std::uint64_t{size_} + 1));
        data_[size_++] = copy;
    }

    void clear() { size_ = 0; }

private:
    friend struct AreaTestAccess;  // the tests' seam, in libstd/internal.h
    T *data_ = nullptr;
    std::uint32_t size_ = 0;
    std::uint32_t capacity_ = 0;
};

// Blocks carved back to back out of malloc'ed chunks, packed byte by byte;
// the whole pool is released at once.
class STDMemoryPoolImplementation {
public:
    // One malloc block: this header, then the data area.
    struct Chunk {
        std::uint32_t capacity;   // bytes in the data area
        std::uint32_t remaining;  // bytes not handed out yet
        char *next_free;          // data start + capacity - remaining
        Chunk *next_chunk;
        char *data() { return reinterpret_cast<char *>(this + 1); }
    };

    explicit STDMemoryPoolImplementation(std::uint32_t chunk_size);
    virtual ~STDMemoryPoolImplementation();
    STDMemoryPoolImplementation(const STDMemoryPoolImplementation &) = delete;
    STDMemoryPoolImplementation &operator=(const STDMemoryPoolImplementation &) = delete;

    // n bytes from the last chunk, or from a new one when it has fewer
    // left; null, with the pool unchanged, when no chunk can be made.
    void *allocate(std::uint32_t n);
    // Appends a chunk of max(chunk size, n) bytes; false when malloc fails.
    bool add_chunk(std::uint32_t n);
    // Releases every chunk; the pool can be used again.
    void free_all();

    Chunk *first_chunk() const { return first_; }
    Chunk *last_chunk() const { return last_; }
    std::uint32_t chunk_size() const { return chunk_size_; }

    // Calls visit on every step-sized cell handed out, chunk by chunk in
    // allocation order.
    template <class Visit>
    void walk(std::uint32_t step, Visit visit) const {
        for (Chunk *c = first_; c; c = c->next_chunk)
            for (char *p = c->data(); p < c->next_free; p += step) visit(p);
    }

private:
    Chunk *first_ = nullptr;
    Chunk *last_ = nullptr;
    std::uint32_t chunk_size_;
};

// Arrays of T in one arena. Chunks hold n + 1 elements; every block is a
// whole number of elements from an aligned data start, so elements stay
// aligned for types up to the chunk header's alignment.
template <class T>
class STDMemoryPool {
    static_assert(alignof(T) <= alignof(STDMemoryPoolImplementation::Chunk) &&
                      sizeof(STDMemoryPoolImplementation::Chunk) % alignof(T) == 0,
                  "element type more strictly aligned than a pool chunk");

public:
    explicit STDMemoryPool(std::uint32_t n)
        : pool_(static_cast<std::uint32_t>((static_cast<std::uint64_t>(n) + 1) * sizeof(T))) {}
    ~STDMemoryPool() { clear(); }
    STDMemoryPool(const STDMemoryPool &) = delete;
    STDMemoryPool &operator=(const STDMemoryPool &) = delete;

    // k default-constructed elements, or null when memory is exhausted.
    T *allocate(std::uint32_t k) {
        if (k > std::numeric_limits<std::uint32_t>::max() / sizeof(T)) return nullptr;
        void *p = pool_.allocate(static_cast<std::uint32_t>(k * sizeof(T)));
        if (!p) return nullptr;
        T *elements = static_cast<T *>(p);
        for (std::uint32_t i = 0; i < k; ++i) new (elements + i) T;
        return elements;
    }

    // Destroys every element held, then releases the chunks.
    void clear() {
        pool_.walk(sizeof(T), [](char *p) { reinterpret_cast<T *>(p)->~T(); });
        pool_.free_all();
    }

    const STDMemoryPoolImplementation &implementation() const { return pool_; }

private:
    STDMemoryPoolImplementation pool_;
};

// Self-test of the arena: prints its two lines on standard error, returns 0.
int test_memory_pool();

}  // namespace libstd

#endif
