// Tests of the packed record encoding: the worked examples byte for byte in
// both directions, deferred zeros, W widths, raw C nibbles, both real forms,
// bounded texts, cut records and reading with more or fewer letters; the
// table-driven writer against a plain model of the rules, every form of
// the reader against the rules one nibble at a time (dmpackrules.h) on
// written records and on garbage, the one-pass forms against the
// field-by-field reader, the bound of every field, and the end of the
// file's buffer, which neither the writer nor the reader passes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "dmint.h"
#include "dmpackrules.h"
#include "testdm.h"

namespace {

// One field value; the letter of the record says which member counts.
struct V {
    int i = 0;
    double r = 0;
    std::string s;
    V(int v) : i(v), r(v) {}
    V(double v) : r(v) {}
    V(const char *v) : s(v) {}
    V(std::string v) : s(std::move(v)) {}
};

// Storage for the fields of one record, addressed by a _DmField table.
struct Slots {
    struct Slot {
        int i = 0;
        double r = 0;
        char c = 0;
        char text[1024] = {};
    };
    std::vector<Slot> slot;
    std::vector<_DmField> fields;

    Slots(const std::string &letters, std::size_t text_size = 1024) {
        slot.resize(letters.size());
        for (std::size_t k = 0; k < letters.size(); ++k) {
            Slot &s = slot[k];
            switch (letters[k]) {
            case 'D':
            case 'W': fields.push_back({&s.i, sizeof s.i}); break;
            case 'F': fields.push_back({&s.r, sizeof s.r}); break;
            case 'C': fields.push_back({&s.c, 1}); break;
            case 'S':
            case 'A': fields.push_back({s.text, text_size}); break;
            default: break;
            }
        }
    }
};

std::string letters_only(const std::string &fmt) {
    std::string out;
    for (char c : fmt)
        if (c != ' ' && c != '\t' && c != '\n') out += c;
    return out;
}

using ts::hex;

std::string unhex(const std::string &text) {
    std::string out;
    for (std::size_t k = 0; k + 1 < text.size() + 1; k += 3)
        out += static_cast<char>(std::stoi(text.substr(k, 2), nullptr, 16));
    return out;
}

using ts::file_bytes;
using ts::file_with;

// The bytes of one record packed from values.
std::string pack(const std::string &letters, const std::vector<V> &values) {
    std::string l = letters_only(letters);
    Slots slots(l);
    for (std::size_t k = 0; k < l.size(); ++k) {
        slots.slot[k].i = values[k].i;
        slots.slot[k].r = values[k].r;
        slots.slot[k].c = static_cast<char>(values[k].i);
        std::snprintf(slots.slot[k].text, sizeof slots.slot[k].text, "%s", values[k].s.c_str());
    }
    FILE *fp = file_with("");
    EXPECT_EQ(_dmPackFields(fp, letters.c_str(), slots.fields.data()), 0) << letters;
    std::string bytes = file_bytes(fp);
    std::fclose(fp);
    return bytes;
}

// One record read from an open file into slots.
struct Read {
    int result;
    Slots slots;
};

Read unpack_from(FILE *fp, const std::string &letters, std::size_t text_size = 1024) {
    Read r{0, Slots(letters_only(letters), text_size)};
    r.result = _dmUnpackFields(fp, letters.c_str(), r.slots.fields.data());
    return r;
}

// Sets the release-dependent globals for a test and restores them.
class Release {
public:
    explicit Release(int release) : saved_new_(_dmNewRelease), saved_max_(_dmMaxNameLength) {
        _dmNewRelease = release > 100;
        _dmMaxNameLength = release == 3 ? 14 : release == 301 ? 32 : 255;
    }
    ~Release() {
        _dmNewRelease = saved_new_;
        _dmMaxNameLength = saved_max_;
    }

private:
    int saved_new_, saved_max_;
};

void expect_values(const std::string &letters, const Slots &got, const std::vector<V> &want,
                   const std::string &what) {
    std::string l = letters_only(letters);
    for (std::size_t k = 0; k < l.size() && k < want.size(); ++k) {
        const auto &s = got.slot[k];
        switch (l[k]) {
        case 'D':
        case 'W': EXPECT_EQ(s.i, want[k].i) << what << " field " << k; break;
        case 'F': EXPECT_EQ(s.r, want[k].r) << what << " field " << k; break;
        case 'C': EXPECT_EQ(s.c, static_cast<char>(want[k].i)) << what << " field " << k; break;
        default: EXPECT_EQ(std::string(s.text), want[k].s) << what << " field " << k; break;
        }
    }
}

struct Example {
    const char *letters;
    int release;
    std::vector<V> values;
    const char *bytes;
    std::vector<V> read = {};  // when reading gives other values
};

const std::vector<Example> worked_examples = {
    {"D", 302, {0}, "EF"},
    {"DDD", 302, {7, 0, 0}, "7F"},
    {"DD", 302, {0, 5}, "0E 5F"},
    {"D", 302, {-20}, "D7 1F"},
    {"D", 302, {100}, "97 EF"},
    {"DDDDDDDDD", 302, {1, 0, 100, -20, 40, 0, 0, 0, 0}, "1E 0E 97 D7 1E 13 EF"},
    {"W", 302, {5}, "EE EE EE EE EE EE EE EE EE EE EE EE EE EE EE E5 EF"},
    {"WW", 302, {5, -5},
     "EE EE EE EE EE EE EE EE EE EE EE EE EE EE EE E5 "
     "EE EE EE EE EE EE EE EE EE EE EE EE EE EE EE D5 EF"},
    {"S", 302, {"ab"}, "76 77 EF"},
    {"DCD", 302, {5, 'A', 0}, "5E 41 EF"},
    {"F", 3, {2.5}, "4A 11 EF"},
    {"F", 302, {2.5}, "2E 5F"},
    {"F", 302, {-2.5}, "D2 E5 EF"},
    {"F", 302, {0.05}, "0E 50 EF"},
    {"F", 302, {12.375}, "CE B2 2F"},
    // Further corners: old-release rounding in extended precision, the sign
    // of a negative value above -1, a tiny real, the largest magnitudes.
    {"F", 3, {1.0005}, "CB 5F", {1.0}},
    {"F", 3, {-0.0005}, "D1 EF", {-0.001}},
    {"F", 3, {0.0004}, "EF", {0.0}},
    {"F", 302, {-0.5}, "D0 E5 EF"},
    {"F", 302, {-0.05}, "D0 E5 0F"},
    {"F", 302, {1e-10}, "0E 10 00 00 00 00 EF"},
    {"DCD", 302, {0, 0xFF, 5}, "0E FF 5F"},
    {"CD", 302, {0xEF, 3}, "EF 3F"},
    {"SD", 302, {"", 5}, "E5 EF"},
};

TEST(Pack, WorkedExamplesEncodeAndDecodeByteForByte) {
    for (const Example &ex : worked_examples) {
        Release rel(ex.release);
        std::string what = std::string(ex.letters) + " release " + std::to_string(ex.release);
        std::string bytes = pack(ex.letters, ex.values);
        EXPECT_EQ(hex(bytes), ex.bytes) << what;

        FILE *fp = file_with(unhex(ex.bytes));
        Read r = unpack_from(fp, ex.letters);
        EXPECT_EQ(r.result, static_cast<int>(std::strlen(ex.letters))) << what;
        expect_values(ex.letters, r.slots, ex.read.empty() ? ex.values : ex.read, what);
        // Consumed exactly: at the next record, the end not yet seen.
        EXPECT_EQ(std::ftell(fp), static_cast<long>(unhex(ex.bytes).size())) << what;
        EXPECT_FALSE(std::feof(fp)) << what;
        std::fclose(fp);
    }
}

TEST(Pack, VariadicEntriesMatchTheTableForm) {
    Release rel(302);
    FILE *fp = file_with("");
    ASSERT_EQ(_dmPack(fp, "D W F\tS A C D\n", 0, -7, 12.375, "cell", "attr", 0xEF, 9), 0);
    EXPECT_EQ(file_bytes(fp), pack("DWFSACD", {0, -7, 12.375, "cell", "attr", 0xEF, 9}));

    int d1, w, d2;
    double f;
    char s[DM_MAXNAME + 1], a[DM_MAXNAME + 1], c;
    std::rewind(fp);
    ASSERT_EQ(_dmUnpack(fp, "DWFSACD", &d1, &w, &f, s, a, &c, &d2), 7);
    EXPECT_EQ(d1, 0);
    EXPECT_EQ(w, -7);
    EXPECT_EQ(f, 12.375);
    EXPECT_STREQ(s, "cell");
    EXPECT_STREQ(a, "attr");
    EXPECT_EQ(c, '\xEF');
    EXPECT_EQ(d2, 9);

    char small[3];
    std::rewind(fp);
    ASSERT_EQ(_dmUnpackN(fp, "DWFSACD", &d1, &w, &f, _dmText(small), _dmText(a, sizeof a), &c, &d2),
              7);
    EXPECT_STREQ(small, "ce");
    EXPECT_STREQ(a, "attr");
    EXPECT_EQ(d2, 9);
    std::fclose(fp);
}

TEST(Pack, ReadingWithOtherLettersThanStored) {
    Release rel(302);
    // More letters: the fields after the end nibble read as defaults and
    // nothing past the record is read.
    FILE *fp = file_with(pack("DDD", {7, 0, 0}) + pack("D", {9}));
    Read more = unpack_from(fp, "DDDDD");
    EXPECT_EQ(more.result, 5);
    expect_values("DDDDD", more.slots, {7, 0, 0, 0, 0}, "more letters");
    EXPECT_EQ(std::ftell(fp), 1);
    Read next = unpack_from(fp, "D");
    EXPECT_EQ(next.slots.slot[0].i, 9);
    std::fclose(fp);

    EXPECT_EQ(hex(pack("DDDD", {0, 0, 0, 0})), "EF");
    FILE *all = file_with("\xEF");
    Read zeros = unpack_from(all, "DWFSA");
    EXPECT_EQ(zeros.result, 5);
    expect_values("DWFSA", zeros.slots, {0, 0, 0.0, "", ""}, "all defaults");
    std::fclose(all);

    // Fewer letters: the next read starts inside the longer record.
    FILE *fewer = file_with(pack("DDD", {1, 2, 3}));
    EXPECT_EQ(unpack_from(fewer, "D").slots.slot[0].i, 1);
    EXPECT_EQ(unpack_from(fewer, "D").slots.slot[0].i, 2);
    std::fclose(fewer);
}

TEST(Pack, WFieldsHaveFixedWidth) {
    Release rel(302);
    const struct {
        const char *letters;
        std::vector<V> values;
        std::size_t size;
    } cases[] = {
        {"W", {0}, 17},
        {"W", {-5}, 17},
        {"W", {INT_MAX}, 17},
        {"DW", {3, 5}, 17},
        {"DW", {0, 0}, 17},
        {"WW", {0, INT_MIN + 1}, 33},
        {"WWWW", {-1, 2, -3, INT_MAX}, 65},
        {"WWWWW", {1, 0, -100000, 6, 7}, 81},
    };
    for (const auto &c : cases) {
        std::string bytes = pack(c.letters, c.values);
        EXPECT_EQ(bytes.size(), c.size) << c.letters;
        FILE *fp = file_with(bytes);
        Read r = unpack_from(fp, c.letters);
        expect_values(c.letters, r.slots, c.values, c.letters);
        std::fclose(fp);
    }
}

TEST(Pack, IntegerWithoutStoredFormIsWrittenAsNearestValue) {
    Release rel(302);
    for (const char *letters : {"D", "W", "DD"}) {
        FILE *fp = file_with(pack(letters, {INT_MIN, INT_MIN}));
        Read r = unpack_from(fp, letters);
        expect_values(letters, r.slots, {INT_MIN + 1, INT_MIN + 1}, letters);
        std::fclose(fp);
    }
}

TEST(Pack, TextsAreCutByReleaseAndByBuffer) {
    const std::string twenty = "abcdefghijklmnopqrst";
    const struct {
        int release;
        const char *letters;
        std::size_t stored;
    } cases[] = {
        {3, "S", 14}, {301, "S", 20}, {302, "S", 20}, {3, "A", 20},
    };
    for (const auto &c : cases) {
        Release rel(c.release);
        std::string bytes = pack(c.letters, {twenty});
        FILE *fp = file_with(bytes);
        Read r = unpack_from(fp, c.letters);
        EXPECT_EQ(std::string(r.slots.slot[0].text), twenty.substr(0, c.stored))
            << c.letters << " release " << c.release;
        std::fclose(fp);
    }

    // A stored text longer than the buffer is cut; the rest of the record
    // and the next record still read correctly.
    Release rel(302);
    const std::string long_text(300, 'x');
    FILE *fp = file_with(pack("ADS", {long_text, 42, "tail"}) + pack("D", {7}));
    Read cut = unpack_from(fp, "ADS", 10);
    EXPECT_EQ(std::string(cut.slots.slot[0].text), "xxxxxxxxx");
    EXPECT_EQ(cut.slots.slot[1].i, 42);
    EXPECT_EQ(std::string(cut.slots.slot[2].text), "tail");
    EXPECT_EQ(unpack_from(fp, "D").slots.slot[0].i, 7);

    char name[DM_MAXNAME + 1];
    int d;
    std::rewind(fp);
    ASSERT_EQ(_dmUnpack(fp, "AD", name, &d), 2);
    EXPECT_EQ(std::string(name), long_text.substr(0, DM_MAXNAME));
    EXPECT_EQ(d, 42);
    std::fclose(fp);
}

TEST(Pack, HighBytesOfTexts) {
    Release rel(302);
    // Bytes up to 168 round-trip; 169 to 255 have no stored form.
    const std::string held = "\x80\x9f\xa8 ok";
    const std::string unheld = "a\xa9\xff";
    for (const auto &[written, read] :
         {std::pair{held, held}, std::pair{unheld, std::string("a__")}}) {
        FILE *fp = file_with(pack("SD", {written, 3}));
        Read r = unpack_from(fp, "SD");
        EXPECT_EQ(std::string(r.slots.slot[0].text), read);
        EXPECT_EQ(r.slots.slot[1].i, 3);
        std::fclose(fp);
    }
}

TEST(Pack, CharactersKeepTheirRawNibbles) {
    Release rel(302);
    for (int c : {0x00, 0xD0, 0xEE, 0xEF, 0xFE, 0xFF}) {
        FILE *fp = file_with(pack("DCDCS", {4, c, 0, c, "z"}));
        Read r = unpack_from(fp, "DCDCS");
        expect_values("DCDCS", r.slots, {4, c, 0, c, "z"}, "char " + std::to_string(c));
        std::fclose(fp);
    }
}

TEST(Pack, RealsOutOfRangeReportOverflow) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        int release;
        double value;
        bool ok;
    } cases[] = {
        {3, 2097151.0, true},           {3, -2097151.0, true},        {3, 2097151.5, false},
        {3, -2097152.0, false},         {3, nan, false},              {302, 2147483647.0, true},
        {302, -2147483647.0, true},     {302, 2147483648.0, false},   {302, nan, false},
        {302, -std::numeric_limits<double>::infinity(), false},
    };
    for (const auto &c : cases) {
        Release rel(c.release);
        ts::clear_hook_calls();
        dmerrno = 0;
        FILE *fp = file_with("");
        int r = _dmPack(fp, "DF", 5, c.value);
        std::string what = std::to_string(c.value) + " release " + std::to_string(c.release);
        if (c.ok) {
            EXPECT_EQ(r, 0) << what;
            EXPECT_TRUE(ts::hook_calls().empty()) << what;
            double back;
            int d;
            std::rewind(fp);
            ASSERT_EQ(_dmUnpack(fp, "DF", &d, &back), 2);
            EXPECT_EQ(back, c.value) << what;
        } else {
            EXPECT_EQ(r, -1) << what;
            EXPECT_EQ(dmerrno, DM_ERR_WRITE) << what;
            EXPECT_EQ(ts::hook_calls(), std::vector<std::string>{"Integer Overflow"}) << what;
            // The field before stays; no end nibble, the half byte dropped.
            EXPECT_EQ(file_bytes(fp), "") << what;
        }
        std::fclose(fp);
    }
}

TEST(Pack, NewReleaseRealsKeepTheirValue) {
    Release rel(302);
    // Values whose fraction rounds into the zero run or up to one, values
    // between -1 and 0, and values across the range.
    for (double x : {0.0999999999999, 0.00999999999999, 5.999999999999996, -5.999999999999996,
                     0.9999999999999, -0.9999999999999, -0.5, -0.05, -1e-7, 1e-10, 123456.789,
                     -123456.789, 0.123456789012345, 2147483647.0, -2147483646.75,
                     2.9999999999999996, 0.1, 1.0 / 65536}) {
        FILE *fp = file_with(pack("FD", {x, 1}));
        Read r = unpack_from(fp, "FD");
        EXPECT_NEAR(r.slots.slot[0].r, x, 1e-9 * (1 + std::fabs(x))) << std::to_string(x);
        EXPECT_EQ(std::signbit(r.slots.slot[0].r), std::signbit(x)) << x;
        EXPECT_EQ(r.slots.slot[1].i, 1) << x;
        std::fclose(fp);
    }
    for (double exact : {-0.5, -0.05, 0.05, 12.375, -2.5, 1e-10}) {
        FILE *fp = file_with(pack("F", {exact}));
        EXPECT_EQ(unpack_from(fp, "F").slots.slot[0].r, exact);
        std::fclose(fp);
    }
}

TEST(Pack, EndOfFileInsideARecordIsReported) {
    Release rel(302);
    std::string box = pack("DDDDDDDDD", {1, 0, 100, -20, 40, 0, 0, 0, 0});
    for (std::size_t cut = 1; cut < box.size(); ++cut) {
        ts::clear_hook_calls();
        dmerrno = 0;
        FILE *fp = file_with(box.substr(0, cut));
        EXPECT_EQ(unpack_from(fp, "DDDDDDDDD").result, -1) << cut;
        EXPECT_EQ(dmerrno, DM_ERR_READ) << cut;
        EXPECT_EQ(ts::hook_calls(), std::vector<std::string>{"premature End Of File"}) << cut;
        std::fclose(fp);
    }
    // At a record boundary the end is quiet.
    ts::clear_hook_calls();
    dmerrno = 0;
    FILE *fp = file_with(box);
    EXPECT_EQ(unpack_from(fp, "DDDDDDDDD").result, 9);
    EXPECT_EQ(unpack_from(fp, "DDDDDDDDD").result, -1);
    EXPECT_EQ(dmerrno, 0);
    EXPECT_TRUE(ts::hook_calls().empty());
    std::fclose(fp);
}

TEST(Pack, BadLettersAreReportedAndSkipped) {
    Release rel(302);
    ts::clear_hook_calls();
    dmerrno = 0;
    FILE *fp = file_with("");
    ASSERT_EQ(_dmPack(fp, "DxD", 1, 2), 0);
    EXPECT_EQ(file_bytes(fp), pack("DD", {1, 2}));
    EXPECT_EQ(dmerrno, DM_ERR_INTERNAL);
    int a = 0, b = 0;
    std::rewind(fp);
    EXPECT_EQ(_dmUnpack(fp, "DdD", &a, &b), 2);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
    EXPECT_EQ(ts::hook_calls(), (std::vector<std::string>{"_dmPack: bad fmt", "_dmUnpack: bad fmt"}));
    std::fclose(fp);
}

// ------------------------------------------- the table-driven paths

// The writer's rules for D, W, S and C fields, one nibble at a time.
std::string model_pack(const std::string &letters, const std::vector<V> &values) {
    std::vector<int> nib;
    bool sep = false;
    int zeros = 0;
    auto flush = [&] {
        for (; zeros > 0; --zeros) {
            if (sep) nib.push_back(14);
            nib.push_back(0);
            sep = true;
        }
    };
    auto digits_of = [](int v) {
        long long mag = v < 0 ? -static_cast<long long>(v) : v;
        if (mag > INT_MAX) mag = INT_MAX;
        std::vector<int> d;
        do {
            d.push_back(static_cast<int>(mag % 13));
            mag /= 13;
        } while (mag);
        return d;
    };
    for (std::size_t k = 0; k < letters.size(); ++k) {
        const V &x = values[k];
        switch (letters[k]) {
        case 'D':
            if (x.i == 0) {
                ++zeros;
                break;
            }
            [[fallthrough]];
        case 'W': {
            flush();
            std::vector<int> d = digits_of(x.i);
            const bool lead = x.i < 0 || sep;
            if (letters[k] == 'W') nib.insert(nib.end(), 32 - d.size() - lead, 14);
            if (lead) nib.push_back(x.i < 0 ? 13 : 14);
            nib.insert(nib.end(), d.begin(), d.end());
            sep = true;
            break;
        }
        case 'S':
            flush();
            if (sep) nib.push_back(14);
            sep = true;
            for (std::size_t c = 0; c < x.s.size() && c < static_cast<std::size_t>(_dmMaxNameLength); ++c) {
                int ch = static_cast<unsigned char>(x.s[c]);
                if (ch > 168) ch = '_';
                nib.push_back(ch / 13);
                nib.push_back(ch % 13);
            }
            break;
        case 'C':
            flush();
            if (sep) nib.push_back(14);
            sep = false;
            nib.push_back(x.i >> 4 & 15);
            nib.push_back(x.i & 15);
            break;
        default: break;
        }
    }
    if (nib.size() % 2 == 0) nib.push_back(14);
    nib.push_back(15);
    std::string out;
    for (std::size_t k = 0; k < nib.size(); k += 2) out += static_cast<char>(nib[k] << 4 | nib[k + 1]);
    return out;
}

// Integers that matter to the stored form: zeros (deferred), the powers of
// 13 and their neighbours (digit counts), the ends of the range.
int edge_int(std::mt19937 &g) {
    static const int edges[] = {0,         1,          -1,        12,        13,       168,
                                169,       2196,       2197,      28560,     28561,    371292,
                                371293,    4826808,    4826809,   62748516,  62748517, 815730720,
                                815730721, 2147483647, -2147483647, INT_MIN, -13,     -2197};
    switch (g() % 4) {
    case 0: return 0;
    case 1: return edges[g() % (sizeof edges / sizeof edges[0])];
    case 2: return static_cast<int>(g() % 2000001) - 1000000;
    default: return static_cast<int>(g());
    }
}

// Records of D fields with W, S and C fields between them, so that runs of
// D letters start after every kind of field, at either half of a byte.
std::vector<std::pair<std::string, std::vector<V>>> random_records(std::mt19937 &g, int count) {
    std::vector<std::pair<std::string, std::vector<V>>> out;
    for (int r = 0; r < count; ++r) {
        std::string letters;
        std::vector<V> values;
        const int n = 1 + static_cast<int>(g() % 30);
        for (int k = 0; k < n; ++k) {
            switch (g() % 12) {
            case 0:
                letters += 'W';
                values.emplace_back(edge_int(g));
                break;
            case 1: {
                letters += 'S';
                std::string s(g() % 6, 'a');
                for (char &c : s) c = static_cast<char>(' ' + g() % 200);
                values.emplace_back(s);
                break;
            }
            case 2:
                letters += 'C';
                values.emplace_back(static_cast<int>(g() % 256));
                break;
            default:
                letters += 'D';
                values.emplace_back(edge_int(g));
                break;
            }
        }
        out.emplace_back(letters, values);
    }
    return out;
}

TEST(Pack, TableDrivenWriterMatchesTheRulesOneNibbleAtATime) {
    Release rel(301);  // S fields cut at 32 characters
    std::mt19937 g(20240611);
    const auto records = random_records(g, 3000);
    std::string expected;
    for (const auto &[letters, values] : records) expected += model_pack(letters, values);
    // Records back to back, into the room of the file's buffer, into a
    // buffer of one byte, and across the boundaries of a small one.
    for (int buffering : {_IOFBF, _IONBF, _IOLBF}) {
        SCOPED_TRACE(buffering);
        FILE *fp = file_with("");
        char small[100];
        std::setvbuf(fp, buffering == _IOLBF ? small : nullptr, buffering == _IOLBF ? _IOFBF : buffering,
                     sizeof small);
        for (const auto &[letters, values] : records) {
            Slots slots(letters);
            for (std::size_t k = 0; k < letters.size(); ++k) {
                slots.slot[k].i = values[k].i;
                slots.slot[k].c = static_cast<char>(values[k].i);
                std::snprintf(slots.slot[k].text, sizeof slots.slot[k].text, "%s", values[k].s.c_str());
            }
            ASSERT_EQ(_dmPackFields(fp, letters.c_str(), slots.fields.data()), 0) << letters;
        }
        const std::string bytes = file_bytes(fp);
        ASSERT_EQ(bytes.size(), expected.size());
        for (std::size_t at = 0, r = 0; r < records.size(); ++r) {
            const std::size_t len = model_pack(records[r].first, records[r].second).size();
            ASSERT_EQ(hex(bytes.substr(at, len)), hex(expected.substr(at, len))) << records[r].first;
            at += len;
        }
        std::fclose(fp);
    }
}

// Texts are appended seven characters at a time: every length up to past
// a few such steps, starting at either half of a byte, with high bytes,
// gives the bytes of the rules.
TEST(Pack, TextsOfEveryLengthMatchTheRules) {
    Release rel(302);
    for (const std::string before : {"", "D", "DD", "C"}) {
        for (std::size_t len = 0; len <= 40; ++len) {
            std::string text;
            for (std::size_t c = 0; c < len; ++c) text += static_cast<char>(c % 5 == 4 ? 200 : 'a' + c % 26);
            std::vector<V> values(before.size(), V(5));
            values.emplace_back(text);
            values.emplace_back(-7);
            const std::string letters = before + "SD";
            EXPECT_EQ(hex(pack(letters, values)), hex(model_pack(letters, values))) << letters << " " << len;
        }
    }
}

// Reals with fractions of every length, zeros after the point, the ends of
// the range and values between -1 and 0; old-release ones within its range.
double edge_real(std::mt19937 &g) {
    static const double edges[] = {0.05, -0.05, 12.375, 1e-10, -0.5, 2.9999999999999996, 0.1,
                                   1.0 / 65536, -123456.789, 0.123456789012345, 2097151.0, -2097151.0};
    const double limit = _dmNewRelease ? 2147483647.0 : 2097151.0;
    double x;
    switch (g() % 4) {
    case 0: return 0.0;
    case 1: x = edges[g() % (sizeof edges / sizeof edges[0])]; break;
    case 2: x = (static_cast<double>(g() % 4000001) - 2000000) / 1000; break;
    default: x = (static_cast<double>(g() % 2000001) - 1000000) * std::pow(10.0, -static_cast<int>(g() % 16)); break;
    }
    return std::clamp(x, -limit, limit);
}

// Every form the build holds (each vector form off in turn, the file's
// buffer read in place or a byte a call) gives what the rules give one
// nibble at a time: the count, the fields, the position after each record
// and the report of a failed one, for records of every kind of field back
// to back, written by the writer, in both releases, and for garbage read
// with the letters of the formats. The field-by-field reader takes digits
// two a byte and the tenths of a fraction from a table.
void expect_reads_as_the_rules(const std::string &bytes, const std::vector<std::string> &letters,
                               std::size_t text_size) {
    pack_rules::Reader rules(bytes, text_size);
    std::vector<pack_rules::Record> want;
    for (std::size_t r = 0; want.empty() || want.back().result >= 0; ++r)
        want.push_back(rules.record(letters[r % letters.size()]));
    for (const pack_rules::ReaderForm &form : pack_rules::reader_forms()) {
        SCOPED_TRACE(testing::Message() << "vectors " << form.vectors
                                        << (form.buffering == _IONBF ? ", unbuffered" : "")
                                        << (form.ints ? ", records of D fields alone without the walk" : ""));
        pack_rules::Vectors vectors(form.vectors);
        FILE *fp = file_with(bytes);
        std::setvbuf(fp, nullptr, form.buffering, 0);
        for (std::size_t r = 0; r < want.size(); ++r) {
            const std::string &l = letters[r % letters.size()];
            ts::clear_hook_calls();
            Read got{0, Slots(letters_only(l), text_size)};
            got.result = pack_rules::unpack(fp, l.c_str(), got.slots.fields.data(), form.ints);
            const pack_rules::Record &w = want[r];
            ASSERT_EQ(got.result, w.result) << "record " << r << " " << l;
            ASSERT_EQ(std::ftell(fp), w.position) << "record " << r << " " << l;
            ASSERT_EQ(ts::hook_calls(),
                      w.report.empty() ? std::vector<std::string>{} : std::vector<std::string>{w.report});
            if (w.result < 0) continue;
            const std::string only = letters_only(l);
            for (std::size_t k = 0; k < only.size(); ++k) {
                const auto &slot = got.slots.slot[k];
                const auto &f = w.fields[k];
                switch (only[k]) {
                case 'D':
                case 'W': EXPECT_EQ(slot.i, f.i) << l << " field " << k; break;
                case 'C': EXPECT_EQ(slot.c, static_cast<char>(f.i)) << l << " field " << k; break;
                case 'F': EXPECT_EQ(slot.r, f.r) << l << " field " << k; break;
                default:  // the characters as stored, 0 among them, and the terminator
                    EXPECT_EQ(std::string(slot.text, f.s.size() + 1), f.s + '\0') << l << " field " << k;
                    break;
                }
            }
        }
        std::fclose(fp);
    }
}

TEST(Pack, ReaderMatchesTheRulesOneNibbleAtATime) {
    std::mt19937 g(20241216);
    for (int release : {3, 302}) {
        Release rel(release);
        SCOPED_TRACE(release);
        std::vector<std::string> letters;
        std::string bytes;
        for (int r = 0; r < 3000; ++r) {
            std::string l;
            std::vector<V> values;
            for (int k = 1 + static_cast<int>(g() % 20); k > 0; --k) {
                switch (g() % 11) {
                case 0: l += 'W', values.emplace_back(edge_int(g)); break;
                case 1: l += 'C', values.emplace_back(static_cast<int>(g() % 256)); break;
                case 2: {
                    std::string t(g() % 12, 'a');
                    for (char &c : t) c = static_cast<char>(' ' + g() % 95);
                    l += 'S', values.emplace_back(t);
                    break;
                }
                case 3:
                case 4:
                case 5: l += 'F', values.emplace_back(edge_real(g)); break;
                default: l += 'D', values.emplace_back(edge_int(g)); break;
                }
            }
            bytes += pack(l, values);
            letters.push_back(l);
        }
        expect_reads_as_the_rules(bytes, letters, 1024);
    }
}

// Everything one read gave: the result, the fields, the position after it
// and the reports.
struct Outcome {
    int result;
    std::vector<int> ints;
    std::vector<std::string> texts;
    long position;
    int err;
    std::vector<std::string> hooks;
    bool operator==(const Outcome &o) const {
        return result == o.result && ints == o.ints && texts == o.texts && position == o.position &&
               err == o.err && hooks == o.hooks;
    }
};

// How read_all reads a record: by the letter walk of the field tables; as
// the integer records of the tables; through _dmUnpack's arguments (D
// letters only, at most eleven).
enum class Reader { walk, ints, args };

std::vector<Outcome> read_all(const std::string &bytes, const std::vector<std::string> &letters,
                              int buffering, Reader reader = Reader::walk) {
    FILE *fp = file_with(bytes);
    std::setvbuf(fp, nullptr, buffering, 0);
    std::vector<Outcome> out;
    for (std::size_t r = 0; r < 400 && !std::feof(fp); ++r) {
        const std::string &l = letters[r % letters.size()];
        ts::clear_hook_calls();
        dmerrno = 0;
        Read got = reader == Reader::walk ? unpack_from(fp, l, 16) : Read{0, Slots(l, 16)};
        if (reader == Reader::ints) {
            got.result = _dmUnpackInts(fp, got.slots.fields.data(), static_cast<int>(l.size()));
        } else if (reader == Reader::args) {
            int *p[11];
            for (std::size_t k = 0; k < 11; ++k) p[k] = &got.slots.slot[std::min(k, l.size() - 1)].i;
            got.result = _dmUnpack(fp, l.c_str(), p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7],
                                   p[8], p[9], p[10]);
        }
        Outcome o{got.result, {}, {}, std::ftell(fp), dmerrno, ts::hook_calls()};
        for (const auto &slot : got.slots.slot) {
            o.ints.push_back(slot.i);
            o.texts.emplace_back(slot.text);
        }
        out.push_back(o);
        if (got.result == -1) break;
    }
    std::fclose(fp);
    return out;
}

// size bytes of digits, leads and ends in any order, a random share of
// them digits.
std::string garbage(std::mt19937 &g, std::size_t size) {
    std::string bytes(size, '\0');
    const int digit_share = static_cast<int>(g() % 16);
    for (char &b : bytes) {
        auto nibble = [&] { return static_cast<int>(g() % 16) < digit_share ? g() % 13 : 13 + g() % 3; };
        b = static_cast<char>(nibble() << 4 | nibble());
    }
    return bytes;
}

TEST(Pack, GarbageReadsAsTheRulesReadIt) {
    // Padding past the longest a W field has, from either half of a byte,
    // across the words the reader skips it by.
    for (const std::string &bytes : {std::string(100, '\xEE'), "\x5E" + std::string(100, '\xEE')}) {
        SCOPED_TRACE(hex(bytes.substr(0, 2)));
        expect_reads_as_the_rules(bytes, {"DW"}, 16);
        expect_reads_as_the_rules(bytes, {"W"}, 16);
    }
    std::mt19937 g(17);
    for (int release : {3, 302}) {
        Release rel(release);
        for (int trial = 0; trial < 300; ++trial) {
            const std::string bytes = garbage(g, 64 + g() % 600);
            SCOPED_TRACE(hex(bytes.substr(0, 64)));
            std::vector<std::string> letters = pack_rules::format_letters;
            std::shuffle(letters.begin(), letters.end(), g);
            expect_reads_as_the_rules(bytes, letters, 1 + g() % 24);
            if (HasFatalFailure()) return;
        }
    }
}

TEST(Pack, OnePassReaderOfIntegerRunsMatchesTheFieldByFieldReader) {
    // The one-pass readers (runs of integers, an integer's digits, a text's
    // characters a word at a time) work where the file's buffer holds what
    // they read; a file without a buffer is read nibble by nibble. Garbage
    // of every kind must read the same: digits, leads and ends in any
    // order, runs of digits too long for a field, records that never end.
    Release rel(302);
    std::mt19937 g(7);
    const std::vector<std::string> letters = {"DDDDDDDDD", "SDDDDSDDDDDDDDDDD", "DDDDD",
                                              "CDD",       "DDDDDDDDDDDDDDDDDDDDDD", "WDD",
                                              "DSDS",      "SSDD"};
    for (int trial = 0; trial < 400; ++trial) {
        const std::string bytes = garbage(g, 64 + g() % 600);
        SCOPED_TRACE(hex(bytes.substr(0, 64)));
        EXPECT_TRUE(read_all(bytes, letters, _IOFBF) == read_all(bytes, letters, _IONBF));
    }
    // And what the writer writes, record after record.
    std::string written;
    for (const auto &[l, values] : random_records(g, 300)) written += model_pack(l, values);
    EXPECT_TRUE(read_all(written, letters, _IOFBF) == read_all(written, letters, _IONBF));
}

// Both readers of records of D letters alone (the field tables' and
// _dmUnpack's arguments) give what the letter walk gives.
void expect_integer_readers_match_the_walk(const std::string &bytes,
                                           const std::vector<std::string> &letters, int buffering) {
    const auto walk = read_all(bytes, letters, buffering);
    for (unsigned vectors : pack_rules::vector_settings()) {
        pack_rules::Vectors setting(vectors);
        EXPECT_TRUE(read_all(bytes, letters, buffering, Reader::ints) == walk) << "vectors " << vectors;
        EXPECT_TRUE(read_all(bytes, letters, buffering, Reader::args) == walk) << "vectors " << vectors;
    }
}

// The formats of integers only are read and written without the letter
// walk, from the field tables and from _dmUnpack's arguments: the same
// bytes, values, positions and reports as the walk, for garbage and for
// written records.
TEST(Pack, IntegerRecordsWithoutTheLetterWalkMatchTheWalk) {
    Release rel(302);
    std::mt19937 g(5);
    const std::vector<std::string> letters = {"DDDDDDDDD", "DDDDD", "DD", "D", "DDDDDDD"};
    std::string written;
    for (int r = 0; r < 2000; ++r) {
        const std::string &l = letters[r % letters.size()];
        Slots slots(l);
        for (auto &slot : slots.slot) slot.i = edge_int(g);
        FILE *a = file_with(""), *b = file_with("");
        ASSERT_EQ(_dmPackInts(a, slots.fields.data(), static_cast<int>(l.size())), 0);
        ASSERT_EQ(_dmPackFields(b, l.c_str(), slots.fields.data()), 0);
        const std::string bytes = file_bytes(a);
        ASSERT_EQ(hex(bytes), hex(file_bytes(b))) << l;
        written += bytes;
        std::fclose(a);
        std::fclose(b);
    }
    expect_integer_readers_match_the_walk(written, letters, _IOFBF);
    for (int trial = 0; trial < 300; ++trial) {
        const std::string bytes = garbage(g, 16 + g() % 400);
        SCOPED_TRACE(hex(bytes.substr(0, 64)));
        for (int buffering : {_IOFBF, _IONBF}) expect_integer_readers_match_the_walk(bytes, letters, buffering);
    }
}

// A record of integers alone reads its padding (14 15) as a last digit 0:
// the values, positions and reports of the walk, for a last field of every
// length up to the nine digits that the one-pass reader leaves to the
// field-by-field one, padded or not, read with as many letters as the
// record holds, fewer and more.
TEST(Pack, PaddingOfIntegerRecordsReadsAsTheWalkReadsIt) {
    std::string bytes;
    long long last = 1;  // the least value of `digits` digits
    for (int digits = 1; digits <= 9; ++digits, last *= 13)
        for (int first : {1, 13})  // one digit or two: padded or not
            bytes += model_pack("DDD", {V(first), V(-5), V(static_cast<int>(last))});
    const std::vector<std::vector<std::string>> letter_sets = {{"DDD"}, {"DD"}, {"DDDD"}, {"DDDDDDDDD"}};
    for (const auto &letters : letter_sets) {
        SCOPED_TRACE(letters[0]);
        for (int buffering : {_IOFBF, _IONBF}) expect_integer_readers_match_the_walk(bytes, letters, buffering);
    }
}

// _dmPack with the n values of v as its arguments.
template <std::size_t... I>
int pack_variadic(FILE *fp, const char *fmt, const int *v, std::index_sequence<I...>) {
    return _dmPack(fp, fmt, v[I]...);
}
template <std::size_t N>
int pack_n(FILE *fp, const char *fmt, const int *v) {
    return pack_variadic(fp, fmt, v, std::make_index_sequence<N>{});
}

// _dmPack takes formats of D letters alone past the letter walk, its
// arguments read at once: every count up to one past the longest such
// format, records back to back so that they end at every distance from the
// end of the file's buffer.
TEST(Pack, VariadicIntegerRecordsMatchTheRules) {
    Release rel(302);
    using Packer = int (*)(FILE *, const char *, const int *);
    const std::array<Packer, 12> packers = {pack_n<1>, pack_n<2>, pack_n<3>, pack_n<4>,
                                            pack_n<5>, pack_n<6>, pack_n<7>, pack_n<8>,
                                            pack_n<9>, pack_n<10>, pack_n<11>, pack_n<12>};
    std::mt19937 g(11);
    std::vector<std::vector<int>> records;
    std::string expected;
    for (int r = 0; r < 1200; ++r) {
        std::vector<int> v(1 + r % packers.size());
        for (int &x : v) x = edge_int(g);
        expected += model_pack(std::string(v.size(), 'D'), std::vector<V>(v.begin(), v.end()));
        records.push_back(v);
    }
    for (std::size_t size : {0, 160, 300, 4096}) {
        SCOPED_TRACE(testing::Message() << "size " << size);
        FILE *fp = file_with("");
        std::vector<char> buffer(size + 1);
        std::setvbuf(fp, buffer.data(), size ? _IOFBF : _IONBF, size);
        for (const auto &v : records)
            ASSERT_EQ(packers[v.size() - 1](fp, std::string(v.size(), 'D').c_str(), v.data()), 0);
        EXPECT_EQ(hex(file_bytes(fp)), hex(expected));
        std::fclose(fp);
    }
}

template <std::size_t... I>
int unpack_variadic(FILE *fp, const char *fmt, int *r, std::index_sequence<I...>) {
    return _dmUnpack(fp, fmt, &r[I]...);
}

// _dmPack and _dmUnpack keep the entries of a format of up to 32 letters
// on the stack and a longer one's on the heap: both sides of that bound.
TEST(Pack, VariadicFormatsAroundTheEntriesOnTheStack) {
    Release rel(302);
    int v[40];
    for (int k = 0; k < 40; ++k) v[k] = k * 1009 - 7;
    for (std::size_t n : {31, 32, 33, 40}) {
        SCOPED_TRACE(n);
        const std::string letters(n, 'D');
        FILE *fp = file_with("");
        ASSERT_EQ(pack_n<40>(fp, letters.c_str(), v), 0);
        EXPECT_EQ(hex(file_bytes(fp)), hex(model_pack(letters, std::vector<V>(v, v + n))));
        int r[40] = {};
        std::rewind(fp);
        EXPECT_EQ(unpack_variadic(fp, letters.c_str(), r, std::make_index_sequence<40>{}), static_cast<int>(n));
        EXPECT_TRUE(std::equal(v, v + n, r));
        std::fclose(fp);
    }
}

// The box formats are written from the runs of their records' fields: the
// bytes of their field tables, records back to back across the end of the
// file's buffer (and without one).
TEST(Pack, IntegerRunsAreWrittenAsTheirFieldTables) {
    std::mt19937 g(13);
    for (std::size_t size : {0, 160, 4096}) {
        SCOPED_TRACE(testing::Message() << "size " << size);
        FILE *runs = file_with(""), *table = file_with("");
        std::vector<char> runs_buffer(size + 1), table_buffer(size + 1);
        std::setvbuf(runs, runs_buffer.data(), size ? _IOFBF : _IONBF, size);
        std::setvbuf(table, table_buffer.data(), size ? _IOFBF : _IONBF, size);
        for (int r = 0; r < 1000; ++r) {
            // The two runs apart, as the box writers hand them over.
            int first[5], second[4];
            Slots slots(std::string(9, 'D'));
            for (int k = 0; k < 9; ++k) {
                const int x = r % 50 == 0 || g() % 3 == 0 ? 0 : edge_int(g);
                (k < 5 ? first[k] : second[k - 5]) = x;
                slots.slot[k].i = x;
            }
            const bool box = r % 2;
            const int written =
                box ? _dmPackIntRuns<5, 4>(runs, first, second) : _dmPackIntRuns<5, 0>(runs, first, nullptr);
            ASSERT_EQ(written, 0);
            ASSERT_EQ(_dmPackInts(table, slots.fields.data(), box ? 9 : 5), 0);
        }
        EXPECT_EQ(hex(file_bytes(runs)), hex(file_bytes(table)));
        std::fclose(runs);
        std::fclose(table);
    }
}

// The records of D fields alone are written into the file's buffer where
// it has room for the longest one, else aside: with every room left from
// too little to plenty, the bytes are the rules' and none lands past the
// buffer.
TEST(Pack, IntegerRecordsWrittenIntoEveryRoomLeftStayInTheBuffer) {
    Release rel(302);
    std::vector<V> longest(11, V(-INT_MAX));  // every field at its longest
    Slots slots(std::string(11, 'D'));
    for (auto &slot : slots.slot) slot.i = -INT_MAX;
    int first[5], second[4];
    std::fill(std::begin(first), std::end(first), -INT_MAX);
    std::fill(std::begin(second), std::end(second), -INT_MAX);
    const std::string eleven = model_pack(std::string(11, 'D'), longest);
    const std::string nine = model_pack(std::string(9, 'D'), std::vector<V>(longest.begin(), longest.begin() + 9));
    struct Writer {
        const char *name;
        std::function<int(FILE *)> write;
        const std::string &bytes;
    };
    const Writer writers[] = {
        {"_dmPackInts", [&](FILE *fp) { return _dmPackInts(fp, slots.fields.data(), 11); }, eleven},
        {"_dmPackIntRuns", [&](FILE *fp) { return _dmPackIntRuns<5, 4>(fp, first, second); }, nine},
        {"_dmPackFields", [&](FILE *fp) { return _dmPackFields(fp, "DDDDDDDDDDD", slots.fields.data()); }, eleven},
    };
    constexpr std::size_t size = 256, guard = 16;
    for (const Writer &w : writers) {
        for (std::size_t room = 40; room <= 72; ++room) {
            SCOPED_TRACE(testing::Message() << w.name << ", room " << room);
            std::vector<char> buffer(size + guard, '\xA5');
            FILE *fp = file_with("");
            std::setvbuf(fp, buffer.data(), _IOFBF, size);
            const std::string filler(size - room, 'x');
            ASSERT_EQ(std::fwrite(filler.data(), 1, filler.size(), fp), filler.size());
            ASSERT_EQ(w.write(fp), 0);
            EXPECT_EQ(std::count(buffer.begin() + size, buffer.end(), '\xA5'), static_cast<long>(guard));
            EXPECT_EQ(hex(file_bytes(fp, static_cast<long>(filler.size()))), hex(w.bytes));
            std::fclose(fp);
        }
    }
}

TEST(Pack, ReaderCrossesBufferBoundariesInsideRecords) {
    Release rel(302);
    std::mt19937 g(3);
    std::vector<std::vector<V>> boxes;
    std::string bytes;
    for (int r = 0; r < 500; ++r) {
        std::vector<V> v;
        for (int k = 0; k < 9; ++k) v.emplace_back(k < 5 || g() % 4 == 0 ? edge_int(g) : 0);
        bytes += model_pack("DDDDDDDDD", v);
        for (V &x : v) x.i = std::max(x.i, -INT_MAX);  // stored as its nearest value
        boxes.push_back(v);
    }
    for (std::size_t size : {1, 2, 3, 7, 16, 63, 64, 65, 100, 4096}) {
        SCOPED_TRACE(size);
        FILE *fp = file_with(bytes);
        std::vector<char> buffer(size);
        std::setvbuf(fp, buffer.data(), _IOFBF, size);
        for (const auto &v : boxes) {
            Read r = unpack_from(fp, "DDDDDDDDD");
            ASSERT_EQ(r.result, 9);
            expect_values("DDDDDDDDD", r.slots, v, "box");
        }
        EXPECT_EQ(unpack_from(fp, "D").result, -1);
        std::fclose(fp);
    }
}

// Records of every kind of field, W padding and texts included, read back
// whatever the size of the file's buffer: each refill falls inside a field
// somewhere, at either half of a byte.
TEST(Pack, MixedRecordsReadBackAcrossEveryBufferBoundary) {
    Release rel(302);
    std::mt19937 g(11);
    const auto records = random_records(g, 400);
    std::string bytes;
    for (const auto &[letters, values] : records) bytes += model_pack(letters, values);
    for (std::size_t size : {1, 2, 3, 5, 8, 17, 63, 64, 65, 127, 1000}) {
        SCOPED_TRACE(size);
        FILE *fp = file_with(bytes);
        std::vector<char> buffer(size);
        std::setvbuf(fp, buffer.data(), _IOFBF, size);
        for (const auto &[letters, values] : records) {
            Read r = unpack_from(fp, letters);
            ASSERT_EQ(r.result, static_cast<int>(letters.size())) << letters;
            std::vector<V> want = values;
            for (std::size_t k = 0; k < letters.size(); ++k) {
                if (letters[k] == 'D' || letters[k] == 'W') want[k].i = std::max(want[k].i, -INT_MAX);
                if (letters[k] == 'S')
                    for (char &c : want[k].s)
                        if (static_cast<unsigned char>(c) > 168) c = '_';
            }
            expect_values(letters, r.slots, want, letters);
            if (HasFailure()) break;
        }
        EXPECT_EQ(unpack_from(fp, "D").result, -1);
        std::fclose(fp);
    }
}

// The reader takes no byte of a record from past the end of the file's
// buffer: W fields, whose padding is skipped by words, and runs of D
// fields long enough for the window, read from a buffer of every size up
// to and past the window's, with the bytes after it the padding nibble's,
// zeros or ones, or none (a buffer of exactly that size, which the
// sanitizer build watches).
TEST(Pack, ReaderTakesNothingFromPastTheFilesBuffer) {
    Release rel(302);
    std::vector<std::pair<std::string, std::vector<V>>> records;
    for (int k = 0; k < 30; ++k) {
        records.push_back({"W", {5 + k}});
        records.push_back({"DW", {k, -k}});
        std::vector<V> run;
        for (int f = 0; f < 11; ++f) run.emplace_back(f % 2 ? -(81573072 + k + f) : 815730720 - k - f);
        records.push_back({std::string(11, 'D'), run});
    }
    std::string bytes;
    for (const auto &[letters, values] : records) bytes += model_pack(letters, values);
    for (int after : {-1, 0xEE, 0x00, 0xFF}) {
        for (std::size_t size = 1; size <= 80; ++size) {
            SCOPED_TRACE(testing::Message() << "after " << after << ", size " << size);
            std::vector<char> buffer(after < 0 ? size : size + 16, static_cast<char>(after));
            FILE *fp = file_with(bytes);
            std::setvbuf(fp, buffer.data(), _IOFBF, size);
            for (std::size_t r = 0; r < records.size(); ++r) {
                const auto &[letters, values] = records[r];
                Read got{0, Slots(letters)};
                got.result = letters.size() == 11 && r % 2
                                 ? _dmUnpackInts(fp, got.slots.fields.data(), 11)
                                 : _dmUnpackFields(fp, letters.c_str(), got.slots.fields.data());
                ASSERT_EQ(got.result, static_cast<int>(letters.size())) << "record " << r;
                expect_values(letters, got.slots, values, "record " + std::to_string(r));
                if (HasFailure()) break;
            }
            std::fclose(fp);
            if (HasFailure()) return;
        }
    }
}

// A stream of garbage ends with a read failure at the first field longer
// than the longest stored form of its type, never after reading on and on.
TEST(Pack, FieldsLongerThanTheirTypeAllowsAreAReadFailure) {
    Release rel(302);
    const std::string nine_digits = unhex("11 11 11 11 1F");
    const std::string ten_digits = unhex("11 11 11 11 11 EF");
    const std::string w_padding = std::string(15, '\xEE') + unhex("E5 EF");  // 31 nibbles 14
    const std::string w_overlong = std::string(16, '\xEE') + unhex("5F");     // 32
    const std::string fraction_23 = unhex("1E") + std::string(11, '\x11') + unhex("1F");
    const std::string fraction_24 = unhex("1E") + std::string(12, '\x11') + unhex("EF");
    // Texts have a bound of a million characters.
    const long text_end = (1 << 20) + 1;
    const struct {
        const char *name, *letters;
        std::string bytes;
        bool bad;
        long read_at_most;
    } cases[] = {
        {"nine digits", "D", nine_digits, false, 5},
        {"ten digits", "D", ten_digits, true, 6},
        {"endless zeros", "DDDDDDDDD", std::string(100000, '\0'), true, 6},
        {"31 padding nibbles", "W", w_padding, false, 17},
        {"32 padding nibbles", "W", w_overlong, true, 17},
        {"endless padding", "W", std::string(100000, '\xEE'), true, 17},
        {"fraction of 23 digits", "F", fraction_23, false, 13},
        {"fraction of 24 digits", "F", fraction_24, true, 14},
        {"text of zeros", "S", std::string(2 << 20, '\0'), true, text_end},
        {"attribute of zeros", "A", std::string(2 << 20, '\0'), true, text_end},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ts::clear_hook_calls();
        dmerrno = 0;
        FILE *fp = file_with(c.bytes);
        EXPECT_EQ(unpack_from(fp, c.letters).result, c.bad ? -1 : static_cast<int>(std::strlen(c.letters)));
        EXPECT_EQ(dmerrno, c.bad ? DM_ERR_READ : 0);
        EXPECT_EQ(ts::hook_calls(), c.bad ? std::vector<std::string>{"_dmUnpack: field too long"}
                                          : std::vector<std::string>{});
        // Nothing read past the longest form.
        EXPECT_LE(std::ftell(fp), c.read_at_most);
        std::fclose(fp);
    }
}

}  // namespace
