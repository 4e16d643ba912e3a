// Starting a case of this test binary in a new process, and running it there
// from the static initialisation of its test file.
#include "fresh.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace fresh {

namespace {

const char *const case_variable = "LIBSTD_FRESH_CASE";

}  // namespace

bool dispatch(const Case *cases, std::size_t count) {
    const char *wanted = std::getenv(case_variable);
    if (!wanted) return false;
    for (std::size_t i = 0; i < count; ++i) {
        if (std::strcmp(cases[i].name, wanted) != 0) continue;
        alarm(30);  // a hanging case fails instead of stopping the run
        cases[i].run();
        std::cout.flush();
        std::fflush(nullptr);
        _exit(0);
    }
    return false;
}

ts::ChildResult run(const std::string &name) {
    ts::ProgramRun r;
    // Should no case of that name exist, the binary runs no test at all.
    r.argv = {"/proc/self/exe", "--gtest_filter=-*"};
    r.env_set[case_variable] = name;
    return ts::run_program(r);
}

}  // namespace fresh
