// Fuzz target: arbitrary bytes (up to the first zero byte) read as a date.
// A date that reads is printed, read again and must print the same; a date
// within years 0 to 9999 also goes through its day number and back.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "libstd/STDException.h"
#include "libval/VALDate.h"
#include "libval/read.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    libval::VALReadIterator it{text.c_str(), "fuzz", 1};
    libval::VALDate date;
    try {
        date = libval::VALDate::read(it);
    } catch (const libstd::STDException &) {
        return 0;
    }
    const std::string printed = date.to_string();
    libval::VALReadIterator again{printed.c_str(), nullptr, 1};
    libval::VALDate back = libval::VALDate::read(again);
    if (back.to_string() != printed || !again.at_end()) {
        std::fprintf(stderr, "date %s does not read back\n", printed.c_str());
        std::abort();
    }
    if (date.year >= 0 && date.year <= 9999) {
        libval::VALDate counted{};
        counted.from_day_number(date.day_number());
        if (counted != date) {
            std::fprintf(stderr, "date %s comes back as %s\n", printed.c_str(), counted.to_string().c_str());
            std::abort();
        }
    }
    return 0;
}
