// Base64: the standard test vectors both ways, every byte value through
// both variants, the padding forms, every invalid character's message with
// the groups before it kept, and the invalid size leaving the output alone.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "helpers.h"
#include "libstd/base64.h"

namespace {

using libstd::STDArea;

// Copies exactly size() bytes, so zero bytes inside the area are kept.
std::string text_of(const STDArea<char> &area) { return std::string(area.data(), area.size()); }

// The area filled with the bytes.
STDArea<char> &fill(STDArea<char> &area, const std::string &bytes) {
    // Clearing first lets one area be refilled between encodings.
    area.clear();
    for (char c : bytes) area.append(c);
    return area;
}

std::string decoded(const std::string &text, bool filename = false) {
    STDArea<char> out;
    if (filename)
        libstd::base64_decode_filename(text, out);
    else
        libstd::base64_decode(text, out);
    return text_of(out);
}

TEST(Base64, StandardTestVectors) {
    const std::pair<const char *, const char *> cases[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (auto [bytes, text] : cases) {
        // Starting from "stale" shows that encoding replaces the output string rather than
        // appending to it.
        std::string out = "stale";
        libstd::base64_encode(bytes, static_cast<std::uint32_t>(std::strlen(bytes)), out);
        EXPECT_EQ(out, text);
        STDArea<char> area;
        libstd::base64_encode(fill(area, bytes), out);
        EXPECT_EQ(out, text);
        EXPECT_EQ(decoded(text), bytes);
    }
}

TEST(Base64, EveryByteValueRoundTripsInBothVariants) {
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    // The lengths 256, 255 and 254 leave remainders 1, 0 and 2 modulo 3, so every final-group form
    // is tried. For example, 256 bytes give (256 + 2) / 3 * 4 = 344 characters.
    for (std::size_t length : {all.size(), all.size() - 1, all.size() - 2}) {
        const std::string bytes = all.substr(0, length);
        std::string text, name;
        libstd::base64_encode(bytes.data(), static_cast<std::uint32_t>(length), text);
        STDArea<char> area;
        libstd::base64_encode_filename(fill(area, bytes), name);
        EXPECT_EQ(text.size(), (length + 2) / 3 * 4);
        EXPECT_NE(text.find('/'), std::string::npos);
        EXPECT_EQ(name.find_first_of("/="), std::string::npos) << name;
        EXPECT_EQ(decoded(text), bytes);
        EXPECT_EQ(decoded(name, true), bytes);
    }
}

TEST(Base64, FileNameVariantSwapsSlashAndFillOnly) {
    std::string name;
    // The standard text for these two bytes is "//8=". The filename variant turns '/' into '-' and
    // '=' into '_', giving "--8_", while '+' is left unchanged.
    libstd::base64_encode_filename("\xff\xff", 2, name);
    EXPECT_EQ(name, "--8_");
    libstd::base64_encode_filename("\xfb\xff", 2, name);
    EXPECT_EQ(name, "+-8_");  // "+" stays
    EXPECT_EQ(decoded("--8_", true), "\xff\xff");
    EXPECT_EQ(decoded("//8=", true), "\xff\xff");  // the standard forms still read
}

TEST(Base64, FillCharactersDecideTheLengthOfTheLastGroup) {
    // A group decodes on its own, so padding can end an inner group: "YQ==YWJj" gives "a" followed
    // by "abc". A leading '=' counts as six zero bits, which makes the first byte 0x01.
    const std::pair<const char *, std::string> cases[] = {
        {"YQ==", "a"},
        {"YWI=", "ab"},
        {"YWJj", "abc"},
        {"=WJj", std::string("\x01\x62\x63", 3)},  // "=" elsewhere gives zero bits
        {"YQ==YWJj", "aabc"},
    };
    for (const auto &[text, bytes] : cases) EXPECT_EQ(decoded(text), bytes) << text;
}

TEST(Base64, EveryInvalidCharacterIsNamedInHexadecimal) {
    const std::string alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
    int rejected = 0;
    // Every byte outside the 65-character standard alphabet must be rejected, and its code must be
    // named in lowercase hexadecimal. The complete group "Zm9v" before the bad character has
    // already been written to the output as "foo".
    for (int b = 0; b < 256; ++b) {
        const char c = static_cast<char>(b);
        if (alphabet.find(c) != std::string::npos) continue;
        ++rejected;
        STDArea<char> out;
        char hex[8];
        std::snprintf(hex, sizeof hex, "%x", b);
        std::string message = "no exception";
        try {
            libstd::base64_decode(std::string("Zm9vYWJ") + c, out);
        } catch (const libstd::STDException &e) {
            message = e.message();
        }
        EXPECT_EQ(message, std::string("Invalid character 0x") + hex + " in base64 stream.");
        EXPECT_EQ(text_of(out), "foo") << b;  // the group before it stays decoded
    }
    EXPECT_EQ(rejected, 256 - 65);
    EXPECT_EQ(started::thrown([] { decoded("Zm*v"); }), "Invalid character 0x2a in base64 stream.");
    // '-' is valid only in the filename variant, so the standard decoder rejects it.
    EXPECT_EQ(started::thrown([] { decoded("-A==", false); }),
              "Invalid character 0x2d in base64 stream.");
}

TEST(Base64, InvalidSizeLeavesTheOutputAlone) {
    // The lengths 5, 1 and 7 are not multiples of 4. The size is refused before anything is
    // written, so the earlier contents "kept" survive.
    for (const char *text : {"Zm9vY", "Z", "Zm9vYmF"}) {
        STDArea<char> out;
        fill(out, "kept");
        EXPECT_EQ(started::thrown([&] { libstd::base64_decode(text, out); }),
                  "Base64 stream has invalid size.");
        EXPECT_EQ(text_of(out), "kept");
    }
}

}  // namespace
