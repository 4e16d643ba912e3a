// Cases that must run in a process where the runtime library has done
// nothing yet (the first object id, the start-up, what holds before it).
// A test file lists its cases with FRESH_CASES; fresh::run starts this test
// binary anew with the case's name, and the case runs before main, while
// nothing of the library has run, then the process exits with 0.
#ifndef LIBSTD_TESTS_FRESH_H
#define LIBSTD_TESTS_FRESH_H

#include <cstddef>
#include <iostream>  // the standard streams exist before a case runs
#include <iterator>
#include <string>

#include "testbase.h"

namespace fresh {

struct Case {
    const char *name;
    void (*run)();
};

// Runs the case named in the environment when it is one of these.
bool dispatch(const Case *cases, std::size_t count);

// Standard output, standard error and the status of the case.
ts::ChildResult run(const std::string &name);

}  // namespace fresh

#define FRESH_CASES(...)                                  \
    namespace {                                           \
    const fresh::Case fresh_cases[] = {__VA_ARGS__};      \
    const bool fresh_dispatched =                         \
        fresh::dispatch(fresh_cases, std::size(fresh_cases)); \
    }

#endif
