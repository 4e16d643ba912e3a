// The runtime library's narrow internal interface, for its own sources and
// its tests (which link the CMake target libstd_internal): the fatal report
// of an exhausted counter, the seams that put a count near the bound of its
// type, which no test could reach by allocating or creating that much, and
// the test point of a start that waits for its thread's previous run.
#ifndef LIBSTD_INTERNAL_H
#define LIBSTD_INTERNAL_H

#include <cstdint>

#include "libstd/STDArea.h"

namespace libstd {

// A fatal internal report in the form of the assertion reports,
// "\ninternal: *** <what> at <file>:<line>\n" on the unbuffered standard
// error, then abort.
[[noreturn]] void internal_report(const char *file, int line, const char *what);

// The id the next STDObject gets.
void set_next_object_id(int id);

class STDThread;
// Calls point, with the thread's lock held, each time a start of the
// thread waits for the ending of its previous run, so that a test can hold
// that ending until the start has come; null calls nothing. Set before any
// thread is started.
void set_start_wait_point(void (*point)(STDThread *));

// Claims a size and a capacity for an area without storage for them: only
// an operation that must refuse to pass the bound may follow, and nothing
// may read or write the elements.
struct AreaTestAccess {
    template <class T>
    static void set_counts(STDArea<T> &area, std::uint32_t size, std::uint32_t capacity) {
        area.size_ = size;
        area.capacity_ = capacity;
    }
};

}  // namespace libstd

#endif
