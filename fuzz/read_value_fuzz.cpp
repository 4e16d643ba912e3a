// Fuzz target: arbitrary bytes (up to the first zero byte) read with the
// value reader. A text that reads is printed sorted, read again and must
// print the same and compare equal; the values are collected after each
// input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "libstd/STDException.h"
#include "libval/read.h"

namespace {

std::string sorted_text(const libval::VALAllocator *value) {
    std::ostringstream out;
    value->print(out, true);
    return out.str();
}

[[noreturn]] void mismatch(const std::string &first, const std::string &second) {
    std::fprintf(stderr, "printed: %s\nagain:   %s\n", first.c_str(), second.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    {
        libval::VALReadIterator it{text.c_str(), "fuzz", 1};
        libval::VALRef<libval::VALAllocator> value;
        try {
            value = libval::read_value(it);
        } catch (const libstd::STDException &) {
        }
        if (value.get()) {
            const std::string printed = sorted_text(value.get());
            libval::VALReadIterator again{printed.c_str(), nullptr, 1};
            libval::VALRef<libval::VALAllocator> back = libval::read_value(again);
            const std::string reprinted = sorted_text(back.get());
            if (reprinted != printed || !again.at_end() || value->compare_deep(back.get()) != 0)
                mismatch(printed, reprinted);
        }
    }
    libval::collect_garbage();
    return 0;
}
