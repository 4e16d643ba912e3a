// Fuzz target: arbitrary bytes (up to the first zero byte) read with
// unquote. A constant that reads is quoted again; that constant must read
// back to the same bytes, end right after its closing quote and quote the
// same.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "libval/VALString.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    const char *cursor = text.c_str();
    std::string decoded;
    if (!libval::unquote(&cursor, decoded)) return 0;
    const std::string constant = libval::quote(decoded);
    const char *again = constant.c_str();
    std::string back;
    if (!libval::unquote(&again, back) || back != decoded || *again != 0 ||
        libval::quote(back) != constant) {
        std::fprintf(stderr, "constant %s does not read back\n", constant.c_str());
        std::abort();
    }
    return 0;
}
