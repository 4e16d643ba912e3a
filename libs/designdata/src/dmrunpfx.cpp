// Running another program of the suite through the runtime library's
// command execution, with every line it writes on its standard output and
// its standard error passed on to ours behind a prefix.
#include <iostream>
#include <ostream>
#include <string>
#include <vector>

#include "dmint.h"
#include "libstd/STDException.h"
#include "libstd/exec.h"
#include "libstd/log.h"

int _dmRunPrefixed(const char *, char *const argv[], const char *prefix) {
    std::vector<std::string> arguments;
    for (int i = 0; argv[i]; ++i) arguments.emplace_back(argv[i]);
    libstd::STDPrefixingStreamBuffer out_buffer(std::cout.rdbuf(), prefix);
    libstd::STDPrefixingStreamBuffer err_buffer(std::cerr.rdbuf(), prefix);
    std::ostream out(&out_buffer);
    std::ostream err(&err_buffer);
    // Our own standard output is passed on with the program's lines in it,
    // in the order they came.
    struct Flush {
        ~Flush() { std::cout.flush(); }
    } flush_at_end;
    try {
        libstd::execute(arguments, nullptr, &out, &err);
    } catch (const libstd::STDExecuteException &e) {
        return e.status();
    }
    return 0;
}
