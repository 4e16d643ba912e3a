// Terms and the term table: hash-consing, chains shared by different
// classes, conversion of containers, stored terms and their copies, the
// table across a collection, the dump, and the immutability of stored terms.
#include <functional>
#include <iostream>
#include <tuple>

using namespace std::string_literals;

#include "valtest.h"

namespace {

using namespace valtest;
using libval::VALTermTable;

using TermTest = ValueTest;

TEST_F(TermTest, EqualValuesGiveOneStoredTerm) {
    // The pairs cover scalars and containers, including a null list element and a mapping nested
    // with a list.
    const std::pair<VALAllocator *, VALAllocator *> pairs[] = {
        {str("ab"), str("ab")},
        {num(-3), num(-3)},
        {list_of({str("a"), num(1), nullptr}), list_of({str("a"), num(1), nullptr})},
        {mapping_of({{str("k"), list_of({num(2)})}}), mapping_of({{str("k"), list_of({num(2)})}})},
    };
    for (auto [a, b] : pairs) {
        VALAllocator *ta = term(a);
        EXPECT_EQ(term(b), ta) << a->to_string();
        EXPECT_TRUE(ta->is_term() && ta->is_term_stored());
        EXPECT_NE(ta, a);  // a clone; the values converted stay as they were
        EXPECT_FALSE(a->is_term() || b->is_term());
        EXPECT_EQ(ta->compare_deep(a), 0);
    }
    // The trailing zero byte leaves the hash as for "ab" but makes a different term.
    EXPECT_NE(term(str("ab")), term(str("ab\0"s)));
}

TEST_F(TermTest, ConvertedContainersHoldStoredTerms) {
    VALAllocator *element = str("e");
    VALValueList *list = list_of({element, list_of({num(1)})});
    // Converting copies the list: the stored copy's elements are stored terms, while the original
    // keeps its unstored element.
    auto *stored = dynamic_cast<VALValueList *>(term(list));
    ASSERT_NE(stored, nullptr);
    for (const Slot &e : stored->elements()) EXPECT_TRUE(e.rep->is_term_stored());
    // The element's term is the one a fresh equal string converts to, so conversion went through
    // the same table.
    EXPECT_EQ(stored->elements()[0].rep, term(str("e")));
    EXPECT_EQ(list->elements()[0].rep, element);
    EXPECT_FALSE(element->is_term());
}

// Same hash, or same bucket, across classes: both terms stay, the later one
// at the head of the chain.
TEST_F(TermTest, DifferentClassesInOneChainStayDistinct) {
    using Make = VALAllocator *(*)();
    // Each pair lands in one bucket, the hash modulo bucket_count. These cases need 65537 buckets:
    // 4294967295 % 65537 = 0, and 65542 % 65537 = 5, where str("\5") also goes.
    const std::tuple<Make, Make, std::uint32_t> cases[] = {
        {[] { return num(0); }, [] { return str(""); }, 0},
        {[] { return str("a"); }, [] { return num(97); }, 97},
        {[] { return num(-1); }, [] { return num(0); }, 0},  // 4294967295 = 65537 * 65535
        {[] { return num(65537 + 5); }, [] { return str("\5"); }, 5},
    };
    auto &table = VALTermTable::instance();
    for (auto [first, second, bucket] : cases) {
        // Collecting first empties the table, since no earlier term is held by a Ref, so the
        // bucket holds just these two.
        libval::collect_garbage();
        VALAllocator *a = term(first());
        VALAllocator *b = term(second());
        EXPECT_NE(a, b);
        // chain lists tuple indices from the head.
        std::vector<std::int32_t> chain = table.chain(bucket);
        ASSERT_EQ(chain.size(), 2u);
        EXPECT_EQ(table.tuple_term(chain[0]), b);
        EXPECT_EQ(table.tuple_term(chain[1]), a);
        // A second conversion finds the existing term in the chain rather than adding one.
        EXPECT_EQ(term(first()), a);
        EXPECT_EQ(term(second()), b);
    }
}

// The base classes hash to 0 and equal every term: a bare value meets the
// first term of hash 0 in bucket 0, whatever its class.
TEST_F(TermTest, BareValuesMeetTheFirstTermOfHashZero) {
    VALAllocator *zero = term(num(0));
    // A bare VALRep hashes to 0 and equals any term, so it meets the integer 0 already stored
    // there.
    EXPECT_EQ(term(new libval::VALRep), zero);
    libval::collect_garbage();
    // With the table emptied, the bare VALRep becomes the first term of hash 0, and a bare
    // VALAllocator then meets it.
    VALAllocator *bare = term(new libval::VALRep);
    EXPECT_EQ(term(new VALAllocator), bare);
}

TEST_F(TermTest, StoredTermsAndCopiesOfThem) {
    auto &table = VALTermTable::instance();
    VALAllocator *stored = term(list_of({num(1)}));
    // None of the conversions below adds a tuple.
    std::size_t tuples = table.tuple_count();
    VALAllocator *same = stored;
    // A stored term converts to itself.
    libval::to_term(&same);
    EXPECT_EQ(same, stored);
    VALAllocator *copy = stored->clone();
    EXPECT_TRUE(copy->is_term());
    EXPECT_FALSE(copy->is_term_stored());
    VALAllocator *slot = copy;
    // The clone is a term but not stored, so converting swaps it for the stored original.
    libval::to_term(&slot);
    EXPECT_EQ(slot, stored);
    EXPECT_FALSE(copy->is_term_stored());  // left to the collector
    VALAllocator *null = nullptr;
    libval::to_term(&null);
    EXPECT_EQ(null, nullptr);
    EXPECT_EQ(table.tuple_count(), tuples);
}

TEST_F(TermTest, CollectedTermsLeaveTheirTupleEmpty) {
    auto &table = VALTermTable::instance();
    std::size_t before = table.tuple_count();
    // Only "kept" is held by a Ref; "gone" is left unreferenced.
    Ref kept(term(str("kept")));
    term(str("gone"));
    ASSERT_EQ(table.tuple_count(), before + 2);
    libval::collect_garbage();
    // size counts live terms, while tuple_count counts every tuple made, emptied ones included.
    EXPECT_EQ(table.size(), 1);
    EXPECT_EQ(table.tuple_term(before), kept.get());
    EXPECT_EQ(table.tuple_term(before + 1), nullptr);
    EXPECT_TRUE(table.chain(libval::VALString("gone").hash() % VALTermTable::bucket_count).empty());
    VALAllocator *again = term(str("gone"));
    // The emptied tuple is not reused: "gone", made again, takes a new one at the end.
    EXPECT_EQ(table.tuple_count(), before + 3);
    EXPECT_EQ(table.tuple_term(before + 2), again);
}

std::string dumped() {
    std::ostringstream captured;
    // dump writes to std::cerr, so its buffer is swapped for a string buffer and put back before
    // returning.
    std::streambuf *saved = std::cerr.rdbuf(captured.rdbuf());
    VALTermTable::instance().dump();
    std::cerr.rdbuf(saved);
    return captured.str();
}

TEST_F(TermTest, DumpListsTheStoredTerms) {
    EXPECT_EQ(dumped(), "debug: TERM TABLE (0 terms):\n");
    // One list gives three terms: x, 3 and the list itself. The test checks only that each line is
    // present, not their order.
    Ref list(term(list_of({str("x"), num(3)})));
    std::string text = dumped();
    EXPECT_EQ(text.substr(0, text.find('\n') + 1), "debug: TERM TABLE (3 terms):\n");
    for (const char *line : {"debug: term: x\n", "debug: term: 3\n", "debug: term: {x,3}\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
}

using TermDeathTest = ValueTest;

TEST_F(TermDeathTest, StoredTermsAreImmutable) {
    const std::pair<const char *, std::function<void()>> cases[] = {
        {"string from_text", [] { TextSource s("\"b\""); term(str("a"))->from_text(s); }},
        {"integer from_text", [] { TextSource s("2"); term(num(1))->from_text(s); }},
        {"list from_text", [] { TextSource s("{}"); term(list_of({}))->from_text(s); }},
        {"mapping from_text", [] { TextSource s("{}"); term(mapping_of({}))->from_text(s); }},
        {"append",
         [] {
             Slot element(num(1));
             static_cast<VALValueList *>(term(list_of({})))->append(element);
         }},
        {"insert",
         [] {
             Slot key(num(1)), value(num(2));
             static_cast<VALValueMapping *>(term(mapping_of({})))->insert(key, value);
         }},
    };
    // Each change is made on a stored term and must stop at the assertion that the value is not
    // stored.
    for (const auto &[name, change] : cases)
        EXPECT_DEATH(change(), "Assertion `!is_term_stored\\(\\)' failed at libval/VAL") << name;
}

TEST_F(TermDeathTest, TheTableRefusesANullTerm) {
    EXPECT_DEATH(VALTermTable::instance().insert_or_find(nullptr),
                 "Assertion `term != 0' failed at libval/VALTermTable:");
}

}  // namespace
