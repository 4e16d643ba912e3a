// String and integer values: hashes, equality and order, the three text
// forms, from_text of each with its error, and the term checks.
#include <climits>

#include "valtest.h"

namespace {

using namespace valtest;
using namespace std::string_literals;

using ScalarTest = ValueTest;

// Each expected hash is an unsigned value below 2^32. An integer hashes to its own 32-bit pattern,
// so -1 gives 4294967295 and INT_MIN gives 2147483648. The single byte 0xff, read as the signed
// char -1, gives the same 4294967295.
TEST_F(ScalarTest, HashesAre32BitPatterns) {
    const std::pair<VALAllocator *, unsigned long> cases[] = {
        {str(""), 0},
        {str("abc"), 3014},
        {str("\xff"), 4294967295},       // bytes count as signed
        {str("a\0b"s), 97},              // only the bytes before a zero byte
        {str("\0a"s), 0},
        {num(-1), 4294967295},
        {num(0), 0},
        {num(INT_MIN), 2147483648},
        {num(123456), 123456},
    };
    for (auto [value, hash] : cases) EXPECT_EQ(value->hash(), hash) << printed(value);
}

TEST_F(ScalarTest, TermEqualityComparesTheWholeValue) {
    VALAllocator *ab = term(str("ab"));
    // A clone of a stored term is still a term, so it can be passed to term_equal, which asserts
    // that both sides are terms.
    EXPECT_TRUE(ab->term_equal(ab->clone()));
    VALAllocator *zero_a = term(str("x\0a"s));
    VALAllocator *zero_b = term(str("x\0b"s));
    // Both strings hash as "x" because the hash stops at the zero byte, yet term_equal reads the
    // bytes after it, so the table keeps two distinct stored terms.
    EXPECT_EQ(zero_a->hash(), zero_b->hash());
    EXPECT_FALSE(zero_a->term_equal(zero_b));
    EXPECT_NE(zero_a, zero_b);
    // The string "a" also hashes to 97, so only the class tells these apart: term_equal is false
    // in both directions.
    EXPECT_FALSE(term(num(97))->term_equal(term(str("a"))));
    EXPECT_FALSE(term(str("a"))->term_equal(term(num(97))));
}

TEST_F(ScalarTest, OrderWithinAndAcrossClasses) {
    struct Case {
        VALAllocator *a, *b;
        int sign;
    };
    // Bytes order as unsigned here, unlike in the hash, so 0xff sorts after 'a'. The zero byte
    // counts toward the length, so "" sorts before "\0".
    const Case cases[] = {
        {str("ab"), str("abc"), -1}, {str("ab"), str("b"), -1},   {str("ab"), str("ab"), 0},
        {str("\xff"), str("a"), 1},  {str(""), str("\0"s), -1},   {num(-1), num(0), -1},
        {num(INT_MAX), num(INT_MIN), 1}, {num(5), num(5), 0},
    };
    // Only the sign of compare's result is fixed, so it is reduced to -1, 0 or 1.
    auto sign = [](int c) { return (c > 0) - (c < 0); };
    for (const Case &c : cases) {
        EXPECT_EQ(sign(c.a->compare(c.b)), c.sign) << printed(c.a) << " " << printed(c.b);
        EXPECT_EQ(sign(c.b->compare_deep(c.a)), -c.sign);
    }
    VALAllocator *s = str("1");
    VALAllocator *i = num(1);
    // A string and an integer never compare equal; which class sorts first is not fixed, only that
    // the two directions disagree.
    EXPECT_NE(s->compare(i), 0);
    EXPECT_EQ(sign(s->compare(i)), -sign(i->compare(s)));
}

TEST_F(ScalarTest, TextForms) {
    struct Case {
        VALAllocator *value;
        std::string to_string, printed, written;
    };
    // Printing escapes bytes as three-digit octal. '\n' is 10, octal 012, and the digit '7' after
    // it is escaped too, as 55, octal 067; '1' is 49, octal 061. Quotes and backslashes get a
    // backslash.
    const Case cases[] = {
        {str("a\"b"), "a\"b", R"("a\"b")", R"("a\"b")"},
        {str("back\\slash"), "back\\slash", R"("back\\slash")", R"("back\\slash")"},
        {str("\n7"), "\n7", R"("\012\067")", R"("\012\067")"},
        {str("\0" "1"s), "\0" "1"s, R"("\0\061")", R"("\00\061")"},  // printing writes "\0"
        {str(""), "", R"("")", R"("")"},
        {num(-42), "-42", "-42", "-42"},
        {num(0), "0", "0", "0"},
        {num(INT_MIN), "-2147483648", "-2147483648", "-2147483648"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.value->to_string(), c.to_string);
        EXPECT_EQ(printed(c.value, true), c.printed);
        EXPECT_EQ(written(c.value), c.written);
    }
}

// A stream left in another base or with other sign flags changes neither
// an integer's printed form nor, through print, the flags themselves.
TEST_F(ScalarTest, IntegersPrintInDecimalWhateverTheStreamFlags) {
    const std::pair<VALAllocator *, const char *> cases[] = {
        {num(255), "255"},
        {num(-16), "-16"},
        {num(0), "0"},
        {list_of({num(10), num(-11)}), "{10,-11}"},
    };
    for (auto [value, text] : cases) {
        std::ostringstream out;
        // Written with a plain operator<<, 255 would show as 0XFF under these flags.
        out << std::hex << std::showbase << std::showpos << std::uppercase;
        const std::ios::fmtflags flags = out.flags();
        value->print(out, false);
        EXPECT_EQ(out.str(), text);
        // print must hand the stream back with the flags it found.
        EXPECT_EQ(out.flags(), flags) << text;
    }
}

struct FromTextCase {
    const char *text;
    std::string result;  // to_string after reading; the old value after an error
    const char *rest;    // what is left at the cursor
    const char *error;   // nullptr: read
};

// Reads c.text into value with terms off, then checks the outcome, the value's text and what is
// left at the cursor; after an error the value must still read as before.
void check_from_text(VALAllocator *value, const FromTextCase &c) {
    std::string rest;
    EXPECT_EQ(from_text(value, c.text, false, rest), c.error ? c.error : "read") << c.text;
    EXPECT_EQ(value->to_string(), c.result) << c.text;
    EXPECT_EQ(rest, c.rest) << c.text;
}

TEST_F(ScalarTest, StringFromText) {
    // The literal must open right at the cursor: a leading blank fails without moving it. A
    // missing closing quote or a final backslash fails with the cursor at the end. A raw newline
    // is accepted here, while read_value refuses it.
    const FromTextCase cases[] = {
        {R"("abc"rest)", "abc", "rest", nullptr},
        {R"("a\tb\0101\08\"")", "a\tbA\08\""s, "", nullptr},
        {"\"new\nline\"", "new\nline", "", nullptr},
        {"abc", "old", "abc", "Invalid string constant."},
        {" \"abc\"", "old", " \"abc\"", "Invalid string constant."},
        {"\"abc", "old", "", "Invalid string constant."},
        {"\"ab\\", "old", "", "Invalid string constant."},
    };
    // Each case gets a fresh "old", so a refused text can be seen to leave the value untouched.
    for (const FromTextCase &c : cases) check_from_text(str("old"), c);
}

TEST_F(ScalarTest, IntegerFromText) {
    // 4294967297 is 2^32 + 1 and reads as 1; 2147483648 is 2^31 and reads as INT_MIN. A leading
    // '+' is refused here without moving the cursor, though read_value accepts "+7".
    const FromTextCase cases[] = {
        {"-0", "0", "", nullptr},
        {"0042x", "42", "x", nullptr},
        {"4294967297", "1", "", nullptr},  // wraps modulo 2^32
        {"-2147483648", "-2147483648", "", nullptr},
        {"2147483648", "-2147483648", "", nullptr},
        {"+1", "9", "+1", "Invalid integer."},
        {"a", "9", "a", "Invalid integer."},
        {"-x", "9", "x", "Invalid integer."},  // the sign stays consumed
        {"", "9", "", "Invalid integer."},
    };
    for (const FromTextCase &c : cases) check_from_text(num(9), c);
}

using ScalarDeathTest = ValueTest;

TEST_F(ScalarDeathTest, TermEqualityNeedsTwoTerms) {
    VALAllocator *s = term(str("a"));
    VALAllocator *i = term(num(1));
    // term_equal checks its receiver first, then its argument; compare on an integer asserts a
    // non-null argument.
    EXPECT_DEATH(str("a")->term_equal(s), "Assertion `Base::is_term\\(\\)' failed at libval/VALString:");
    EXPECT_DEATH(i->term_equal(num(1)), "Assertion `other->is_term\\(\\)' failed at libval/VALInteger:");
    EXPECT_DEATH(i->compare(nullptr), "Assertion `other != 0' failed at libval/VALInteger:");
}

}  // namespace
