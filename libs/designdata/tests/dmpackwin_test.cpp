// Tests of the 128-bit window of D runs, called on bytes directly and held
// to the rules one nibble at a time: hand-written corners, written records
// with values of every length, garbage and box records, which it must
// always take. Skipped, saying so, in a build without the window.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "dmint.h"
#include "dmpackforms.h"
#include "dmpackrules.h"
#include "dmpackwin.h"
#include "testdm.h"

namespace {

constexpr int kUnset = 0x5A5A5A5A;

// What the window gave: whether it took the run, the values and the bytes
// consumed up to the one that holds the nibble it stopped at.
struct Taken {
    bool ok = false;
    std::vector<int> values;
    long consumed = 0;
};

// Where a run starts: the nibbles before it and the letters that read them,
// the nibble the window starts at (the stop of the field before) and
// whether a field has been read.
struct Start {
    const char *name, *before, *letters;
    int at;
    bool field_read;
};
const Start starts[] = {
    {"a record of D fields alone", "", "", 0, false},
    {"after a D field", "5E", "D", 1, true},
    {"after a C field, from a low half", "12E41", "DC", 5, false},
};

// The window on a run of n D fields of bytes, which begin with the nibbles
// of the start (padded with ends to the bytes it reads). A record of D
// fields alone reads its padding as a digit, the letter walk does not.
Taken window(std::string bytes, int n, const Start &start) {
    Taken out;
#if DM_PACK_WINDOW
    bytes.resize(std::max<std::size_t>(bytes.size(), DM_WINDOW_BYTES + 8), '\xFF');
    const auto *base = reinterpret_cast<const unsigned char *>(bytes.data());
    std::vector<int> v(static_cast<std::size_t>(n), kUnset);
    const auto target = [&v](int j) { return &v[static_cast<std::size_t>(j)]; };
    bool field_read = start.field_read;
    const unsigned char *byte = base + start.at / 2;
    _DmWindowAt at{byte, start.at % 2, start.at % 2 ? *byte & 15u : *byte >> 4u};
    out.ok = *start.letters ? _dmWindowRun<true, false>(at, field_read, target, n)
                            : _dmWindowRun<true, true>(at, field_read, target, n);
    out.values = v;
    out.consumed = at.byte - base + 1;
#else
    (void)bytes, (void)n, (void)start;
#endif
    return out;
}

// The run as the rules read it: the fields and the bytes consumed.
Taken rules(const std::string &bytes, int n, const Start &start) {
    pack_rules::Reader reader(bytes, 1);
    const std::string before = start.letters;
    const pack_rules::Record r = reader.record(before + std::string(static_cast<std::size_t>(n), 'D'));
    Taken out{r.result >= 0, {}, r.position};
    for (std::size_t k = before.size(); k < r.fields.size(); ++k) out.values.push_back(r.fields[k].i);
    return out;
}

// What the window takes reads as the rules read it, up to the same byte.
// Whether it took the run.
bool compare(const std::string &bytes, int n, const Start &start) {
    const Taken w = window(bytes, n, start);
    if (w.ok) {
        const Taken want = rules(bytes, n, start);
        EXPECT_TRUE(want.ok) << "the rules fail the record";
        EXPECT_EQ(w.values, want.values);
        EXPECT_EQ(w.consumed, want.consumed);
    }
    return w.ok;
}

// Bytes as hex digits, a nibble each.
std::string nibbles_of(const std::string &bytes) {
    std::string out;
    for (unsigned char b : bytes) {
        out += "0123456789ABCDEF"[b >> 4];
        out += "0123456789ABCDEF"[b & 15];
    }
    return out;
}

// Hex digits as nibbles, the first in a high half, ended with 15.
std::string bytes_of(std::string nib) {
    if (nib.size() % 2) nib += 'F';
    std::string out;
    for (std::size_t k = 0; k < nib.size(); k += 2) out += static_cast<char>(std::stoi(nib.substr(k, 2), nullptr, 16));
    return out;
}

class Window : public ::testing::Test {
protected:
    void SetUp() override {
        if (!(_dmPackVectorsHeld() & DM_VECTOR_WINDOW)) GTEST_SKIP() << "no 128-bit window in this build";
    }
};

// Records as nibbles, one hex digit each, and whether the window takes a
// run of every count of fields from 1 to 11 from their first byte: where no
// field read has nine digits or more (a padding 14 before the end reads as
// one more digit 0).
struct Corner {
    const char *nibbles;
    bool takes;
};

const std::vector<Corner> corners = {
    {"EF", true},                               // the empty record: a digit 0
    {"FF", true},                               // the end at once
    {"D51F", true},                             // field 0 negative
    {"0E5F", true},                             // field 0 zero
    {"E5EF", true},                             // a 14 first: field 0 empty
    {"EEEF", true},                             // empty fields, then the padding
    {"DF", true},                               // a lead 13 alone
    {"DD5F", true},                             // an empty negative field, then one
    {"1E0E97D71E13EF", true},                   // a written box, padded
    {"5D3F", true},                             // 13 ends field 0
    {"12345678F", true},                        // eight digits
    {"12345678EF", false},                      // eight and the padding's digit
    {"123456789F", false},                      // nine digits
    {"1234567EF", true},                        // seven digits, a 14 before the end
    {"1E2E3E4E5E6E7E8E9EAEBECE1E2F", true},     // more fields than letters
    {"1E2E3E4E5E6E7E8D12345678D9AEBCF", true},  // fields 8 to 10 set
};

TEST_F(Window, CornersReadAsTheRulesReadThem) {
    for (const Start &start : starts) {
        for (const Corner &c : corners) {
            for (int n = 1; n <= _dmMaxIntFields; ++n) {
                SCOPED_TRACE(std::string(start.name) + ": " + c.nibbles + " read with " + std::to_string(n));
                const bool taken = compare(bytes_of(start.before + std::string(c.nibbles)), n, start);
                if (!*start.letters) {
                    EXPECT_EQ(taken, c.takes);
                }
            }
        }
    }
    // The longest run it takes, eleven fields of eight digits, negative,
    // from either half.
    std::string eights;
    for (int k = 0; k < 11; ++k) eights += "D12345678";
    for (const Start &start : starts) EXPECT_TRUE(compare(bytes_of(start.before + eights + "F"), 11, start));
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
    return bytes;
}

TEST_F(Window, RandomRecordsAndGarbageReadAsTheRulesReadThem) {
    std::mt19937 g(29);
    int taken = 0;
    for (int trial = 0; trial < 20000; ++trial) {
        std::string bytes;
        if (trial % 2) {
            std::vector<int> values(1 + g() % _dmMaxIntFields);
            for (int &v : values) v = value_of_length(g, static_cast<int>(g() % 10));
            bytes = packed(values);
        } else {
            // Digits, leads and ends in any mix, 14 15 bytes among them.
            const unsigned digit_share = g() % 17;
            for (int k = 0; k < 64; ++k) {
                auto nibble = [&] { return g() % 16 < digit_share ? g() % 13 : 13 + g() % 3; };
                bytes += static_cast<char>(nibble() << 4 | nibble());
            }
        }
        const int n = 1 + static_cast<int>(g() % _dmMaxIntFields);
        SCOPED_TRACE(ts::hex(bytes.substr(0, 32)) + " read with " + std::to_string(n));
        for (const Start &start : starts) taken += compare(bytes_of(start.before + nibbles_of(bytes)), n, start);
        if (HasFailure()) break;
    }
    EXPECT_GT(taken, 20000);
}

// Box records (a mask, four coordinates, four fields mostly 0) always take
// the window.
TEST_F(Window, BoxRecordsTakeTheWindow) {
    std::mt19937 g(41);
    for (int trial = 0; trial < 5000; ++trial) {
        std::vector<int> box(9, 0);
        box[0] = 1 + static_cast<int>(g() % 60);
        for (int k = 1; k < 5; ++k) box[k] = value_of_length(g, static_cast<int>(g() % 7));
        for (int k = 5; k < 9; ++k)
            if (g() % 4 == 0) box[k] = value_of_length(g, static_cast<int>(g() % 3));
        const std::string bytes = packed(box);
        SCOPED_TRACE(ts::hex(bytes));
        ASSERT_TRUE(compare(bytes, 9, starts[0]));
        ASSERT_EQ(window(bytes, 9, starts[0]).values, box);
    }
}

}  // namespace
