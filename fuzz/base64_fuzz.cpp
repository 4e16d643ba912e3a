// Fuzz target: the input decoded as base64 text by both variants, and
// encoded as bytes by both. Bad text may only end in the decoder's
// STDException; every text that decodes must encode to a text that decodes
// to the same bytes, and every encoding must decode back to the input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "libstd/STDException.h"
#include "libstd/base64.h"

namespace {

using libstd::STDArea;

std::string bytes_of(const STDArea<char> &area) { return std::string(area.data(), area.size()); }

[[noreturn]] void finding(const char *what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

void decode_text(const std::string &text, bool filename) {
    STDArea<char> decoded;
    try {
        if (filename)
            libstd::base64_decode_filename(text, decoded);
        else
            libstd::base64_decode(text, decoded);
    } catch (const libstd::STDException &) {
        return;
    }
    if (decoded.size() > text.size() / 4 * 3) finding("more bytes than the text holds");
    std::string again;
    libstd::base64_encode(decoded, again);
    STDArea<char> back;
    libstd::base64_decode(again, back);
    if (bytes_of(back) != bytes_of(decoded)) finding("re-encoding does not decode the same");
}

void encode_bytes(const std::string &bytes, bool filename) {
    std::string text;
    STDArea<char> back;
    if (filename) {
        libstd::base64_encode_filename(bytes.data(), static_cast<std::uint32_t>(bytes.size()), text);
        if (text.find_first_of("/=") != std::string::npos) finding("file name with / or =");
        libstd::base64_decode_filename(text, back);
    } else {
        libstd::base64_encode(bytes.data(), static_cast<std::uint32_t>(bytes.size()), text);
        libstd::base64_decode(text, back);
    }
    if (text.size() != (bytes.size() + 2) / 3 * 4) finding("encoding of the wrong length");
    if (bytes_of(back) != bytes) finding("encoding does not decode to the input");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string input(reinterpret_cast<const char *>(data), size);
    for (bool filename : {false, true}) {
        decode_text(input, filename);
        encode_bytes(input, filename);
    }
    return 0;
}
