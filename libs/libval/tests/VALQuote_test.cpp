// String quoting and the string pool: the constant form, reading it back
// (also over random byte strings), and interning from several threads.
#include <cstring>
#include <random>
#include <set>
#include <thread>

#include "libval/VALStringPool.h"
#include "valtest.h"

namespace {

using namespace std::string_literals;
using libval::quote;
using libval::unquote;
using libval::VALStringPool;

// Quotes and backslashes get a backslash. Control and high bytes become a backslash, 0 and octal
// digits, and a digit right after such an escape is escaped too so it does not extend it: "\n12"
// becomes \012\061\062.
TEST(Quote, ConstantForm) {
    const std::pair<std::string, std::string> cases[] = {
        {"", R"("")"},
        {"a\"b\\c", R"("a\"b\\c")"},
        {"\n12", R"("\012\061\062")"},
        {"\0a"s, R"("\00a")"},
        {"\t\xff\x7f", R"("\011\0377\0177")"},
        {"x9\x1f" "9z", R"("x9\037\071z")"},
        {" ~!", R"(" ~!")"},
    };
    for (const auto &[text, constant] : cases) EXPECT_EQ(quote(text), constant);
}

TEST(Quote, UnquoteReadsOneConstant) {
    struct Case {
        const char *text;
        bool read;
        std::string decoded;
        const char *rest;
    };
    // Octal 0501 is 321, and 321 modulo 256 is 65, the code of A. In \08 the escape ends at 8,
    // giving a NUL and then 8. Without a closing quote unquote returns false with the text read so
    // far.
    const Case cases[] = {
        {R"("\012\061\062")", true, "\n12", ""},
        {R"("ab"cd)", true, "ab", "cd"},
        {R"("\n\t\\\"\q\08\0")", true, "\n\t\\\"q\0" "8\0"s, ""},
        {R"("\0501")", true, "A", ""},  // every octal digit taken, modulo 256
        {"\"raw\nnewline\"", true, "raw\nnewline", ""},
        {"abc", false, "", "abc"},
        {" \"a\"", false, "", " \"a\""},
        {R"("abc)", false, "abc", ""},
        {R"("ab\)", false, "ab", ""},
    };
    for (const Case &c : cases) {
        const char *cursor = c.text;
        std::string out;
        EXPECT_EQ(unquote(&cursor, out), c.read) << c.text;
        EXPECT_EQ(out, c.decoded) << c.text;
        EXPECT_STREQ(cursor, c.rest) << c.text;
    }
}

TEST(Quote, UnquoteReversesQuoteOnRandomBytes) {
    // A fixed seed makes every failing round reproducible.
    std::mt19937 random(12);
    std::uniform_int_distribution<int> byte(0, 255), length(0, 40);
    // Digits and escapes are made frequent: their neighbourhood is the corner.
    const char favoured[] = "0123456789\\\"\n";
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        for (int n = length(random); n > 0; --n)
            text += random() % 2 ? static_cast<char>(byte(random)) : favoured[random() % 13];
        // The tail shows that unquote stops right after the closing quote.
        std::string constant = quote(text) + "tail";
        const char *cursor = constant.c_str();
        std::string back;
        ASSERT_TRUE(unquote(&cursor, back));
        ASSERT_EQ(back, text) << constant;
        ASSERT_STREQ(cursor, "tail");
    }
}

TEST(QuoteDeathTest, UnquoteNeedsAnEmptyResult) {
    std::string out = "x";
    const char *cursor = "\"a\"";
    // unquote requires an empty output string.
    EXPECT_DEATH(unquote(&cursor, out), "Assertion `new_rep.size\\(\\) == 0' failed at libval/VALString:50");
}

TEST(StringPool, EqualTextsShareOneCopy) {
    char first[] = "shared text";
    std::string second = "shared text";
    const char *interned = VALStringPool::intern(first);
    // intern returns its own copy, not the given array.
    EXPECT_NE(interned, first);
    EXPECT_STREQ(interned, "shared text");
    EXPECT_EQ(VALStringPool::intern(second.c_str()), interned);
    EXPECT_NE(VALStringPool::intern("shared text 2"), interned);
    // The empty text interns to the pool's empty_string().
    EXPECT_EQ(VALStringPool::intern(""), VALStringPool::empty_string());
    EXPECT_STREQ(VALStringPool::empty_string(), "");
}

TEST(StringPool, ThreadsInterningTheSameTextsGetTheSamePointers) {
    const int threads = 8, texts = 2000;
    std::vector<std::vector<const char *>> results(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            // 7 and 2000 share no factor, so for each t the map from i to k is a permutation of 0
            // to 1999.
            for (int i = 0; i < texts; ++i) {
                // Every thread interns every text, each in its own order.
                int k = (i * 7 + t * 131) % texts;
                std::string text = "pooled " + std::to_string(k);
                results[t].push_back(VALStringPool::intern(text.c_str()));
            }
        });
    for (auto &w : workers) w.join();
    std::set<const char *> distinct;
    for (int t = 0; t < threads; ++t)
        for (int i = 0; i < texts; ++i) {
            int k = (i * 7 + t * 131) % texts;
            // Each result's expected text is derived again from its k, checking the text behind
            // every pointer.
            EXPECT_STREQ(results[t][i], ("pooled " + std::to_string(k)).c_str());
            distinct.insert(results[t][i]);
        }
    // One pointer per text, whichever thread interned it first.
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(texts));
}

}  // namespace
