// Tests of the vector reader of records of D fields alone against the
// scalar reader on the same bytes: hand-written corners, written records
// with values of every length, garbage and box records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "dmint.h"
#include "dmwide.h"
#include "dmwidevectors.h"
#include "testdm.h"

namespace {

using Nibbles = std::vector<unsigned char>;

constexpr int kUnset = 0x5A5A5A5A;

// The nibbles of bytes, the high half first.
Nibbles nibbles_of(const std::string &bytes) {
    Nibbles out;
    for (unsigned char b : bytes) {
        out.push_back(b >> 4);
        out.push_back(b & 15);
    }
    return out;
}

// Nibbles as bytes, padded with ends to at least 32 bytes, the most the
// vector reader reads.
std::string bytes_of(Nibbles nib) {
    while (nib.size() < 64 || nib.size() % 2) nib.push_back(15);
    std::string out;
    for (std::size_t k = 0; k < nib.size(); k += 2) out += static_cast<char>(nib[k] << 4 | nib[k + 1]);
    return out;
}

// The nibbles as a record of D fields alone reads them: the first half of
// a byte 14 15 is a digit 0.
Nibbles meaning(const std::string &bytes) {
    Nibbles nib = nibbles_of(bytes);
    for (std::size_t k = 0; k < nib.size(); k += 2)
        if (nib[k] == 14 && nib[k + 1] == 15) nib[k] = 0;
    return nib;
}

// What the scalar reader gives: success, the values and the bytes it
// consumed.
struct Scalar {
    bool ok;
    std::vector<int> values;
    long position;
};

Scalar read_scalar(std::string bytes, int n) {
    bytes.resize(std::max<std::size_t>(bytes.size(), 128), '\xFF');
    FILE *fp = fmemopen(bytes.data(), bytes.size(), "r");
    EXPECT_NE(fp, nullptr);
    std::vector<int> values(n, kUnset);
    std::vector<_DmField> fields;
    for (int &v : values) fields.push_back(_dmIntField(v));
    const int r = [&] {
        WideVectors scalar(false);
        return _dmUnpackInts(fp, fields.data(), n);
    }();
    const long position = std::ftell(fp);
    std::fclose(fp);
    return {r == n, values, position};
}

// What the vector reader gives; nothing may be stored when it declines, and
// never past the room of 16 values. When it takes the record, the bytes it
// counts reach the byte of the record's end (its first 15).
struct Wide {
    bool ok;
    std::vector<int> values;
    long used;
};

Wide read_wide(const std::string &bytes, int n) {
    std::vector<int> out(32, kUnset);
    const int used = _dmGetIntsWide(reinterpret_cast<const unsigned char *>(bytes.data()), n, out.data());
    const bool ok = used > 0;
    for (std::size_t k = ok ? 16 : 0; k < out.size(); ++k) {
        EXPECT_EQ(out[k], kUnset) << "stored at " << k << (ok ? "" : " though declined");
    }
    if (ok) {
        const Nibbles m = meaning(bytes);
        const auto end = std::find(m.begin(), m.end(), 15);
        EXPECT_EQ(used, (end - m.begin()) / 2 + 1);
    }
    out.resize(static_cast<std::size_t>(n));
    return {ok, out, used};
}

// The record of bytes read with n letters by both readers: what the vector
// reader takes must read as the scalar reader reads it, up to the same
// byte. Whether the vector reader took it.
bool compare(const std::string &bytes, int n) {
    const Scalar ref = read_scalar(bytes, n);
    const Wide w = read_wide(bytes, n);
    if (w.ok) {
        EXPECT_TRUE(ref.ok) << "the scalar reader fails";
        EXPECT_EQ(w.values, ref.values);
        EXPECT_EQ(w.used, ref.position);
    }
    return w.ok;
}

std::string hex_nibbles(const Nibbles &nib) {
    std::string out;
    for (unsigned char v : nib) out += "0123456789ABCDEF"[v];
    return out;
}

Nibbles from_hex(const std::string &hex) {
    Nibbles nib;
    for (char c : hex) nib.push_back(static_cast<unsigned char>(std::stoi(std::string(1, c), nullptr, 16)));
    return nib;
}

class WideRead : public ::testing::Test {
protected:
    void SetUp() override {
        if (!_dmWideVectorsSupported()) GTEST_SKIP() << "no vector forms in this build or on this processor";
    }
};

// Records as nibbles, one hex digit each, and for n = 1 to 11 letters
// whether the vector reader must take them (v), must leave them (s) or
// may do either (?).
struct Corner {
    const char *nibbles;
    const char *takes;
};

const std::string kEightDigitFields = "12345678E12345678E12345678E12345678E12345678E12345678E12345678";

const std::vector<Corner> corners = {
    {"EF", "vvvvvvvvvvv"},                          // the empty record: a digit 0
    {"FF", "vvvvvvvvvvv"},                          // the end at once
    {"D51F", "vvvvvvvvvvv"},                        // field 0 negative
    {"0E5F", "svvvvvvvvvv"},                        // field 0 zero
    {"E5EF", "svvvvvvvvvv"},                        // a 14 first: field 0 empty
    {"EEEF", "ssvvvvvvvvv"},                        // empty fields, then the padding
    {"DF", "vvvvvvvvvvv"},                          // a lead 13 alone
    {"DD5F", "svvvvvvvvvv"},                        // an empty negative field, then one
    {"1E0E97D71E13EF", "ssssvvvvvvv"},              // a written box, padded
    {"5E3F", "svvvvvvvvvv"},                        // the last field unpadded
    {"5D3F", "svvvvvvvvvv"},                        // 13 ends field 0
    {"5ED3E", "ssvvvvvvvvv"},                       // 14 then 13: an empty field between
    {"12345678F", "vvvvvvvvvvv"},                   // eight digits
    {"12345678EF", "sssssssssss"},                  // eight and the padding's digit
    {"123456789F", "sssssssssss"},                  // nine digits
    {"1234567EF", "svvvvvvvvvv"},                   // seven digits, a 14 before the end
    {"5E12345678E1F", "ssvvvvvvvvv"},               // eight digits inside
    {"5E123456789E1F", "sssssssssss"},              // nine digits in field 1
    {"5ED123456789F", "sssssssssss"},               // nine digits in field 2, negative
    {"1E2E3E4E5E6E7E8E9EAEBECE1E2F", "sssssssssss"},  // more fields than letters
    {"1E2E3E4E5E6E7E8D12345678D9AEBCF", "ssssssssssv"},  // fields 8 to 10 set
    {"1E2E3E4E5E6E7E8EE9AEF", "ssssssssssv"},       // field 8 empty, 9 set
    {"1E2E3E4E5E6E7E8E9E123456789F", "sssssssssss"},  // nine digits in field 9
    {"1E2E3E4E5E6E7E8F", "sssssssvvvv"},            // fewer fields than letters
};

TEST_F(WideRead, CornersReadAsTheScalarReaderReadsThem) {
    std::vector<Corner> all = corners;
    // The end at the last lane, and one nibble past it: from there only
    // the fields before it are read.
    const std::string last = kEightDigitFields + "F", past = kEightDigitFields + "DF";
    all.push_back({last.c_str(), "ssssssvvvvv"});
    all.push_back({past.c_str(), "sssssssssss"});
    for (const Corner &c : all) {
        for (int n = 1; n <= _dmMaxIntFields; ++n) {
            SCOPED_TRACE(std::string(c.nibbles) + " read with " + std::to_string(n));
            const bool taken = compare(bytes_of(from_hex(c.nibbles)), n);
            const char want = c.takes[n - 1];
            if (want == '?') continue;
            EXPECT_EQ(taken, want == 'v');
        }
    }
}

// A value of `digits` base-13 digits (0 for none), either sign.
int value_of_length(std::mt19937 &g, int digits) {
    if (digits == 0) return 0;
    long long low = 1;
    for (int k = 1; k < digits; ++k) low *= 13;
    const long long high = std::min(low * 13 - 1, 2147483647LL);
    const long long v = low + static_cast<long long>(g() % static_cast<unsigned>(high - low + 1));
    return static_cast<int>(g() % 2 ? -v : v);
}

std::string packed(std::vector<int> values) {
    std::vector<_DmField> fields;
    for (int &v : values) fields.push_back(_dmIntField(v));
    FILE *fp = ts::file_with("");
    EXPECT_EQ(_dmPackInts(fp, fields.data(), static_cast<int>(values.size())), 0);
    std::string bytes = ts::file_bytes(fp);
    std::fclose(fp);
    return bytes + std::string(64, '\xFF');
}

TEST_F(WideRead, RandomRecordsReadAsTheScalarReaderReadsThem) {
    std::mt19937 g(29);
    int taken = 0;
    for (int trial = 0; trial < 20000; ++trial) {
        std::string bytes;
        if (trial % 2) {
            std::vector<int> values(1 + g() % _dmMaxIntFields);
            for (int &v : values) v = value_of_length(g, static_cast<int>(g() % 10));
            bytes = packed(values);
        } else {
            // Garbage: digits, leads and ends in any mix, 14 15 bytes
            // among them.
            const unsigned digit_share = g() % 17;
            Nibbles nib(64);
            for (unsigned char &v : nib)
                v = static_cast<unsigned char>(g() % 16 < digit_share ? g() % 13 : 13 + g() % 3);
            bytes = bytes_of(nib);
        }
        const int n = 1 + static_cast<int>(g() % _dmMaxIntFields);
        SCOPED_TRACE(hex_nibbles(nibbles_of(bytes.substr(0, 32))) + " read with " + std::to_string(n));
        taken += compare(bytes, n);
        if (HasFatalFailure() || HasNonfatalFailure()) break;
    }
    EXPECT_GT(taken, 5000);
}

// Box records (a mask, four coordinates, four fields mostly 0) always take
// the vector reader.
TEST_F(WideRead, BoxRecordsTakeTheVectorReader) {
    std::mt19937 g(41);
    for (int trial = 0; trial < 5000; ++trial) {
        std::vector<int> box(9, 0);
        box[0] = 1 + static_cast<int>(g() % 60);
        for (int k = 1; k < 5; ++k) box[k] = value_of_length(g, static_cast<int>(g() % 7));
        for (int k = 5; k < 9; ++k)
            if (g() % 4 == 0) box[k] = value_of_length(g, static_cast<int>(g() % 3));
        const std::string bytes = packed(box);
        SCOPED_TRACE(hex_nibbles(nibbles_of(bytes.substr(0, 32))));
        ASSERT_TRUE(compare(bytes, 9));
        ASSERT_EQ(read_wide(bytes, 9).values, box);
    }
}

}  // namespace
