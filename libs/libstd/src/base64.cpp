// Base64 encoding and decoding with the standard alphabet, and the
// file-name variant that swaps "/" and "=" for "-" and "_".
#include "libstd/base64.h"

#include <array>
#include <cstdio>

#include "libstd/STDException.h"

namespace libstd {

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// No 6-bit value reaches 0xFF, so it can mark the bytes outside the alphabet in the decoding
// table.
constexpr std::uint8_t invalid = 0xFF;

// Indexed by the byte as an unsigned value: the 6-bit value of each
// alphabet character, 0 for "=", the invalid mark for everything else.
constexpr std::array<std::uint8_t, 256> decoding = [] {
    std::array<std::uint8_t, 256> table{};
    table.fill(invalid);
    for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = i;
    // '=' decodes as 0 so that padding passes the character check; base64_decode then looks at the
    // raw '=' to drop the bytes it would give.
    table['='] = 0;
    return table;
}();

void replace_chars(std::string &text, char from, char to) {
    for (char &c : text)
        if (c == from) c = to;
}

}  // namespace

void base64_encode(const char *bytes, std::uint32_t length, std::string &out) {
    out.clear();
    // Each started group of three bytes gives four characters: 5 bytes reserve (5 + 2) / 3 * 4 =
    // 8.
    out.reserve((static_cast<std::size_t>(length) + 2) / 3 * 4);
    const auto *in = reinterpret_cast<const unsigned char *>(bytes);
    for (std::uint32_t i = 0; i < length; i += 3) {
        // The last group may hold only 1 or 2 bytes; its missing bytes count as 0, and the
        // characters they alone would fill become '='. For the one byte 0x4D: b0 >> 2 = 19 and
        // (0x4D & 3) << 4 = 16, followed by two '='.
        const std::uint32_t real = length - i < 3 ? length - i : 3;
        const unsigned b0 = in[i];
        const unsigned b1 = real > 1 ? in[i + 1] : 0;
        const unsigned b2 = real > 2 ? in[i + 2] : 0;
        out += alphabet[b0 >> 2];
        out += alphabet[((b0 & 0x3) << 4) | (b1 >> 4)];
        out += real > 1 ? alphabet[((b1 & 0xF) << 2) | (b2 >> 6)] : '=';
        out += real > 2 ? alphabet[b2 & 0x3F] : '=';
    }
}

void base64_encode(const STDArea<char> &bytes, std::string &out) {
    base64_encode(bytes.data(), bytes.size(), out);
}

void base64_decode(const std::string &text, STDArea<char> &out) {
    // Only whole groups of four characters are accepted; a length such as 6 throws before out is
    // cleared.
    if (text.size() % 4 != 0) throw STDException("Base64 stream has invalid size.", severity_error);
    out.clear();
    // Three bytes per group is the most; padding makes the result one or two bytes shorter.
    out.reserve(checked_count(std::uint64_t{text.size()} / 4 * 3));
    for (std::size_t i = 0; i < text.size(); i += 4) {
        unsigned v[4];
        for (int k = 0; k < 4; ++k) {
            const auto c = static_cast<unsigned char>(text[i + k]);
            if (decoding[c] == invalid) {
                char message[64];
                std::snprintf(message, sizeof message, "Invalid character 0x%x in base64 stream.",
                              unsigned{c});
                throw STDException(message, severity_error);
            }
            v[k] = decoding[c];
        }
        out.append(static_cast<char>((v[0] << 2) | (v[1] >> 4)));
        // A group ending "==" gives one byte, one ending "=" two, any other three.
        if (text[i + 2] == '=') continue;
        out.append(static_cast<char>(((v[1] & 0xF) << 4) | (v[2] >> 2)));
        if (text[i + 3] == '=') continue;
        out.append(static_cast<char>(((v[2] & 0x3) << 6) | v[3]));
    }
}

void base64_encode_filename(const char *bytes, std::uint32_t length, std::string &out) {
    base64_encode(bytes, length, out);
    replace_chars(out, '/', '-');
    replace_chars(out, '=', '_');
}

void base64_encode_filename(const STDArea<char> &bytes, std::string &out) {
    base64_encode_filename(bytes.data(), bytes.size(), out);
}

void base64_decode_filename(const std::string &text, STDArea<char> &out) {
    // The caller's text keeps its file-name characters; once they are mapped back, the standard
    // decoder makes every check.
    std::string standard = text;
    replace_chars(standard, '-', '/');
    replace_chars(standard, '_', '=');
    base64_decode(standard, out);
}

}  // namespace libstd
