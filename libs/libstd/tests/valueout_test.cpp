// Value output: quoted strings with their escapes and the number forms.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <iomanip>
#include <limits>
#include <sstream>
#include <string>

#include "libstd/valueout.h"

namespace {

template <class F>
std::string written(F write) {
    std::ostringstream out;
    write(out);
    return out.str();
}

TEST(ValueOutput, QuotedStringEscapes) {
    using namespace std::string_literals;
    const std::pair<std::string, std::string> cases[] = {
        {"", R"("")"},
        {"plain text 09", R"("plain text 09")"},
        {"a\"b\\c", R"("a\"b\\c")"},
        {"\n7", R"("\012\067")"},           // the digit after an escape is escaped too
        {"\n78x9", R"("\012\067\070x9")"},  // and the rest of its run, but no further
        {"\xff", R"("\0377")"},
        {"\x7f~", R"("\0177~")"},
        {"\0"s, R"("\0")"},                 // the zero byte alone: no second 0
        {"a\0" "1"s, R"("a\0\061")"},
        {"\t\x01", R"("\011\01")"},
    };
    for (const auto &[text, literal] : cases)
        EXPECT_EQ(written([&](std::ostream &o) { libstd::write_quoted(o, text); }), literal);
}

TEST(ValueOutput, DoublesInStreamForm) {
    EXPECT_EQ(written([](std::ostream &o) { libstd::write_double(o, 0.1); }), "0.1");
    EXPECT_EQ(written([](std::ostream &o) {
                  libstd::write_double(o << std::fixed << std::setprecision(2), 2.5);
              }),
              "2.50");
    // The extended type keeps its own precision: the text for the platform's
    // mantissa width where it is one of these, and on every platform a text
    // that reads back to the same number, which a detour through double
    // would not give where the type is wider.
    const long double third = 1.0L / 3;
    const std::pair<int, const char *> thirds[] = {
        {53, "0.33333333333333331483"},
        {64, "0.33333333333333333334"},
        {113, "0.33333333333333333333"},
    };
    for (auto [digits, text] : thirds) {
        if (digits != std::numeric_limits<long double>::digits) continue;
        EXPECT_EQ(written([&](std::ostream &o) {
                      libstd::write_long_double(o << std::setprecision(20), third);
                  }),
                  text);
    }
    const std::string full = written([&](std::ostream &o) {
        libstd::write_long_double(o << std::setprecision(std::numeric_limits<long double>::max_digits10),
                                  third);
    });
    EXPECT_EQ(std::strtold(full.c_str(), nullptr), third) << full;
}

TEST(ValueOutput, PowerOfTenFormIgnoresStreamSettings) {
    const std::pair<double, const char *> cases[] = {
        {1.5e10, "1.5*10^+10"},
        {0.00001, "1*10^-05"},
        {0.25, "0.25"},
        {-2e-300, "-2*10^-300"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {std::nan(""), "nan"},
    };
    for (auto [value, text] : cases)
        EXPECT_EQ(written([&](std::ostream &o) {
                      libstd::write_double_power_of_ten(
                          o << std::fixed << std::setprecision(1) << std::setw(20), value);
                  }),
                  text);
}

TEST(ValueOutput, DoubleBitsInMemoryOrder) {
    const std::pair<double, const char *> cases[] = {
        {1.0, "Dx000000000000F03F"},
        {0.0, "Dx0000000000000000"},
        {-0.0, "Dx0000000000000080"},
        {-2.5, "Dx00000000000004C0"},
    };
    for (auto [value, text] : cases)
        EXPECT_EQ(written([&](std::ostream &o) { libstd::write_double_bits(o, value); }), text);
}

}  // namespace
