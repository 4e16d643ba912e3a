// The text reader: every accepted form with where the cursor stops, every
// refused one with its positioned message, the nesting limit, the line
// count, and random value trees printed and read back.
#include "libval/read.h"

#include <functional>
#include <random>

#include "libstd/STDException.h"
#include "valtest.h"

namespace {

using namespace valtest;
using namespace std::string_literals;
using libval::VALReadIterator;

using ReadTest = ValueTest;

TEST_F(ReadTest, AcceptedTexts) {
    struct Case {
        std::string text;
        const char *printed;  // sorted
        const char *rest;
        int line;  // after reading, from line 1
    };
    const Case cases[] = {
        {R"( {( "a" : 1 , "b" : { 2 , 3 } )} )", R"({("a":1,"b":{2,3})})", " ", 1},
        {"{()}", "{()}", "", 1},
        {"{}", "{}", "", 1},
        {"{ }", "{}", "", 1},
        {"{\n1,\r\n\t2\n}x", "{1,2}", "x", 4},
        {"+7", "7", "", 1},
        {"-7,", "-7", ",", 1},
        {"0042", "42", "", 1},
        {"4294967297", "1", "", 1},
        {"-2147483648", "-2147483648", "", 1},
        {R"("a\tb\0101\08\"")", R"("a\011bA\0\070\"")", "", 1},
        {R"("esc\aped\\")", R"("escaped\\")", "", 1},
        {"\"\\\nnext\"", R"("\012next")", "", 2},  // an escaped newline is kept and counted
        {"\"abc", R"("abc")", "", 1},                // the text ends the literal
        {R"({("k":1,"k":2)})", R"({("k":2)})", "", 1},  // the key read last keeps its value
        {R"({({1}:{()},{2}:"x")})", R"({({1}:{()},{2}:"x")})", "", 1},
    };
    for (const Case &c : cases) {
        // The iterator holds the cursor, a source name and the current line, which starts at 1.
        VALReadIterator it{c.text.c_str(), "t", 1};
        Ref value = libval::read_value(it);
        EXPECT_EQ(printed(value.get(), true), c.printed) << c.text;
        EXPECT_EQ(std::string(it.cursor), c.rest) << c.text;
        EXPECT_EQ(it.line, c.line) << c.text;
    }
}

struct RefusedCase {
    const char *text;
    const char *message;  // with "line N: " before it
};

using Reader = std::function<libval::VALRef<VALAllocator>(VALReadIterator &)>;

// "read", or the message of the reader's exception.
std::string refusal(const Reader &reader, const char *text, const char *name = nullptr) {
    // A refusal is expected as an STDException of severity 2, and its message is returned; a
    // reader that returns normally gives "read".
    VALReadIterator it{text, name, 1};
    try {
        reader(it);
    } catch (const libstd::STDException &e) {
        EXPECT_EQ(e.severity(), 2);
        return e.message();
    }
    return "read";
}

TEST_F(ReadTest, RefusedTexts) {
    const RefusedCase cases[] = {
        {"", "line 1: Read error."},
        {" \n ", "line 2: Read error."},
        {"{ (1)}", "line 1: Unrecognized value."},  // a blank between "{" and "(": a list
        {"{(}", "line 1: Unrecognized value."},
        {"{1,}", "line 1: Unrecognized value."},
        {"{1 2}", "line 1: Read error."},
        {R"({("a" 1)})", "line 1: Read error."},
        {R"({("a":1) })", "line 1: A mapping should be enclosed within `{(' and `)}'."},
        {R"({("a":1})", "line 1: Read error."},
        {R"({("a":1,)})", "line 1: Unrecognized value."},
        {R"({("a":)})", "line 1: Unrecognized value."},
        {"{1,", "line 1: Read error."},
        {"{1", "line 1: Read error."},
        {"{", "line 1: Read error."},
        {"{(", "line 1: Read error."},
        {R"({("a")", "line 1: Read error."},
        {R"({("a":)", "line 1: Read error."},
        {R"({("a":1)", "line 1: Read error."},
        {R"({("a":1,)", "line 1: Read error."},
        {"-", "line 1: Read error."},
        {"+x", "line 1: Read error."},
        {"x", "line 1: Unrecognized value."},
        {"#NULL", "line 1: Unrecognized value."},
        {"\"a\nb\"", "line 1: Unexpected newline in string literal."},
        {"\"a\\", "line 1: Read error."},
        {"{1,\n2,\nx}", "line 3: Unrecognized value."},
    };
    for (const RefusedCase &c : cases) EXPECT_EQ(refusal(libval::read_value, c.text), c.message) << c.text;
    // With a source name, the name and a colon come before "line N".
    EXPECT_EQ(refusal(libval::read_value, "{\n?", "data"), "data:line 2: Unrecognized value.");
}

// The specialised readers: the kind of value is given.
TEST_F(ReadTest, SpecialisedReaders) {
    // Wraps a typed reader so that its result comes back as VALRef<VALAllocator>, as Reader needs.
    auto as_value = [](auto reader) {
        return [reader](VALReadIterator &it) -> libval::VALRef<VALAllocator> { return reader(it); };
    };
    // read_string_value and read_integer_value skip leading blanks. read_mapping needs "{("
    // written together, so "{ ()}" fails, and read_list given " {()}" finds "(" where an element
    // should be.
    const std::tuple<Reader, const char *, const char *> cases[] = {
        {as_value(libval::read_list), "{1}", "read"},
        {as_value(libval::read_list), " {()}", "line 1: Unrecognized value."},
        {as_value(libval::read_list), "1", "line 1: A list should be enclosed within '{' and '}'."},
        {as_value(libval::read_mapping), "{()}", "read"},
        {as_value(libval::read_mapping), "{1}", "line 1: A mapping should be enclosed within `{(' and `)}'."},
        {as_value(libval::read_mapping), "{ ()}", "line 1: A mapping should be enclosed within `{(' and `)}'."},
        {as_value(libval::read_mapping), "\"a\"", "line 1: A mapping should be enclosed within `{(' and `)}'."},
        {as_value(libval::read_string_value), " \"s\"", "read"},
        {as_value(libval::read_string_value), "1", "line 1: A string literal was expected."},
        {as_value(libval::read_integer_value), "\t-12", "read"},
        {as_value(libval::read_integer_value), "\"1\"", "line 1: Read error."},
    };
    for (const auto &[reader, text, outcome] : cases) EXPECT_EQ(refusal(reader, text), outcome) << text;
    VALReadIterator it{" 12 \"x\"", nullptr, 1};
    // read_integer and read_string_literal return plain values and advance the cursor, so two
    // calls read successive tokens.
    EXPECT_EQ(libval::read_integer(it), 12);
    EXPECT_EQ(libval::read_string_literal(it), "x");
}

TEST_F(ReadTest, NestingIsLimited) {
    // Builds depth copies of open, then inner, then depth copies of close: depth 2 with "{(1:",
    // "2" and ")}" gives "{(1:{(1:2)})}".
    auto nested = [](int depth, const char *open, const char *inner, const char *close) {
        std::string text;
        for (int i = 0; i < depth; ++i) text += open;
        text += inner;
        for (int i = 0; i < depth; ++i) text += close;
        return text;
    };
    std::string deepest = nested(libval::read_max_depth, "{", "1", "}");
    VALReadIterator it{deepest.c_str(), nullptr, 1};
    // Exactly read_max_depth nested lists are read, through to the end of the text.
    EXPECT_NE(libval::read_value(it).get(), nullptr);
    EXPECT_TRUE(it.at_end());
    std::string mappings = nested(libval::read_max_depth, "{(1:", "2", ")}");
    VALReadIterator mapping_it{mappings.c_str(), nullptr, 1};
    EXPECT_NE(libval::read_value(mapping_it).get(), nullptr);

    // One level more, of lists or of mappings, fails with a plain read error, and so does a text
    // 100000 levels deep.
    for (const std::string &text : {nested(libval::read_max_depth + 1, "{", "", "}"),
                                    nested(libval::read_max_depth + 1, "{(1:", "2", ")}"),
                                    nested(100000, "{", "", "}")})
        EXPECT_EQ(refusal(libval::read_value, text.c_str()), "line 1: Read error.");
}

// The values of a refused text are dropped with their references.
TEST_F(ReadTest, ARefusedTextLeavesItsValuesToTheCollector) {
    // The text fails at x, after the key "a" and the list {1,2,3} were already made.
    refusal(libval::read_value, R"({("a":{1,2,3},"b":x)})");
    EXPECT_GT(libval::value_count(), 0u);
    libval::collect_garbage();
    // Nothing holds those values after the throw, so one collection removes them all.
    EXPECT_EQ(libval::value_count(), 0u);
}

// A random tree of strings, integers, lists and mappings.
VALAllocator *random_value(std::mt19937 &random, int depth) {
    // Past depth 3 only strings and integers are drawn, so a tree is at most five levels deep.
    // Above that, lists are twice as likely as each other kind.
    int kind = depth > 3 ? random() % 2 : random() % 5;
    switch (kind) {
    case 0: {
        std::string text;
        // Up to five bytes, each any of 256 values, so zero bytes and bytes above 127 come up.
        for (int n = random() % 6; n > 0; --n) text += static_cast<char>(random() % 256);
        return str(text);
    }
    // The 32-bit draw, cast to int, covers negative integers too.
    case 1: return num(static_cast<int>(random()));
    case 2: case 3: {
        auto *list = new VALValueList;
        for (int n = random() % 4; n > 0; --n) {
            Slot element(random_value(random, depth + 1));
            list->append(element);
        }
        return list;
    }
    default: {
        auto *mapping = new VALValueMapping;
        for (int n = random() % 4; n > 0; --n) {
            Slot key(random_value(random, depth + 1)), value(random_value(random, depth + 1));
            mapping->insert(key, value);
        }
        return mapping;
    }
    }
}

TEST_F(ReadTest, RandomTreesPrintedSortedReadBackEqual) {
    // A fixed seed makes every round reproducible.
    std::mt19937 random(7);
    for (int round = 0; round < 2000; ++round) {
        Ref tree(random_value(random, 0));
        std::string text = printed(tree.get(), true);
        VALReadIterator it{text.c_str(), nullptr, 1};
        Ref back = libval::read_value(it);
        // The printed text must be read whole, into an equal tree that prints the same and
        // converts to the same stored term.
        ASSERT_TRUE(it.at_end()) << text;
        ASSERT_EQ(tree->compare_deep(back.get()), 0) << text;
        ASSERT_EQ(printed(back.get(), true), text);
        ASSERT_EQ(term(tree.get()), term(back.get())) << text;
        // After its round, a tree and its terms are held by no Ref, so periodic collection drops
        // them.
        if (round % 100 == 0) libval::collect_garbage();
    }
}

}  // namespace
