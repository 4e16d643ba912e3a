// List and mapping values: their text forms, insertion and the term rules,
// equality, hashes and order, from_text with each of its messages, and the
// checks that stop the process.
#include "VALListImpl.h"
#include "VALMappingImpl.h"
#include "valtest.h"

namespace libval {
// Containers whose classes restrict what they hold, for the messages on
// incompatible elements.
template class VALList<VALString, VALAllocator>;
// These instantiate restricted classes, a list of strings and a mapping from strings to integers,
// for the incompatible-element cases.
template class VALMapping<VALString, VALInteger, VALAllocator>;
}  // namespace libval

namespace {

using namespace valtest;
using StringList = libval::VALList<VALString, VALAllocator>;
using StringToInteger = libval::VALMapping<VALString, VALInteger, VALAllocator>;

using ContainerTest = ValueTest;

// printed quotes strings and wraps mapping entries in parentheses. to_string drops the quotes.
// written keeps the quotes but not the parentheses. An empty mapping prints as {()}.
TEST_F(ContainerTest, TextForms) {
    struct Case {
        VALAllocator *value;
        const char *printed, *to_string, *written;
    };
    const Case cases[] = {
        {list_of({}), "{}", "{}", "{}"},
        {mapping_of({}), "{()}", "{}", "{}"},
        {list_of({str("a"), num(1), nullptr}), R"({"a",1,#NULL})", "{a,1,#NULL}", R"({"a",1,#NULL})"},
        {list_of({list_of({}), mapping_of({{str("k"), list_of({num(-2)})}})}), R"({{},{("k":{-2})}})",
         "{{},{k:{-2}}}", R"({{},{"k":{-2}}})"},
        {mapping_of({{nullptr, nullptr}}), "{(#NULL:#NULL)}", "{#NULL:#NULL}", "{#NULL:#NULL}"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(printed(c.value), c.printed);
        EXPECT_EQ(c.value->to_string(), c.to_string);
        EXPECT_EQ(written(c.value), c.written);
    }
}

TEST_F(ContainerTest, EqualKeysShareOneEntry) {
    auto *mapping = new VALValueMapping;
    VALAllocator *first_key = str("x");
    Slot k1(first_key), v1(num(1)), k2(str("x")), v2(num(2));
    // The first insert points k1 at the stored term of "x". The second finds the equal key, points
    // k2 at the same term and gives the entry v2.
    mapping->insert(k1, v1);
    mapping->insert(k2, v2);
    ASSERT_EQ(mapping->size(), 1u);
    EXPECT_EQ(k1.rep, k2.rep);  // both now point to the stored term
    EXPECT_TRUE(k1.rep->is_term_stored());
    EXPECT_EQ(mapping->entries().begin()->first.rep, k1.rep);
    EXPECT_EQ(mapping->entries().begin()->second.rep, v2.rep);
    EXPECT_FALSE(v2.rep->is_term());  // values stay as they are in a plain mapping
    // The key was stored as a different value, and the original string is untouched.
    EXPECT_FALSE(first_key->is_term());
}

TEST_F(ContainerTest, MappingsPrintInKeyAddressOrderOrSorted) {
    VALValueMapping *mapping = mapping_of({{str("b"), num(2)}, {str("a"), num(1)}, {nullptr, num(0)}});
    // The unsorted form follows entries(), whose order is by key address, so the expected text is
    // built in that order. A size above 2 means an entry already follows the opening "{(".
    std::string by_address = "{(";
    for (const auto &[key, value] : mapping->entries())
        by_address += (by_address.size() > 2 ? "," : "") + (key.rep ? printed(key.rep) : "#NULL") + ":" +
                      printed(value.rep);
    by_address += ")}";
    EXPECT_EQ(printed(mapping), by_address);
    // The sorted form orders keys by content, with the null key first.
    EXPECT_EQ(printed(mapping, true), R"({(#NULL:0,"a":1,"b":2)})");
    EXPECT_EQ(mapping->entries().begin()->first.rep, nullptr);  // null sorts first
    // sorted passes down to nested mappings
    VALValueList *nested = list_of({mapping});
    EXPECT_EQ(printed(nested, true), R"({{(#NULL:0,"a":1,"b":2)}})");
}

TEST_F(ContainerTest, TermContainersConvertWhatIsAdded) {
    // The clone of a term is a term but not a stored one, so it can still be changed.
    auto *list = static_cast<VALValueList *>(term(list_of({}))->clone());  // a term, not stored
    Slot element(str("e"));
    VALAllocator *given = element.rep;
    list->append(element);
    // Appending to a term list replaces the slot's value with the stored term of equal content.
    EXPECT_NE(element.rep, given);
    EXPECT_EQ(element.rep, term(str("e")));
    EXPECT_EQ(list->elements()[0].rep, element.rep);

    auto *plain = new VALValueList;
    Slot kept(given);
    // A plain list takes the value as given.
    plain->append(kept);
    EXPECT_EQ(kept.rep, given);
    EXPECT_EQ(plain->elements()[0].rep, given);

    auto *mapping = static_cast<VALValueMapping *>(term(mapping_of({}))->clone());
    Slot key(str("k")), value(list_of({num(1)}));
    mapping->insert(key, value);
    // In a term mapping the value is stored as a term too, not only the key.
    EXPECT_TRUE(value.rep->is_term_stored());
    EXPECT_EQ(mapping->entries().begin()->second.rep, value.rep);
}

TEST_F(ContainerTest, EqualityAndHashUseElementPointers) {
    VALAllocator *a = term(str("a")), *one = term(num(1));
    VALAllocator *l1 = term(list_of({a, one}));
    auto *l2 = list_of({a, one});
    libval::VALValueAccess::set_term(*l2);  // a term holding the same stored terms
    EXPECT_TRUE(l1->term_equal(l2));
    EXPECT_EQ(l1->hash(), l2->hash());
    // The list hash is the XOR of its elements' address bits. For elements a and one it is
    // address_bits(a) ^ address_bits(one).
    EXPECT_EQ(l1->hash(), libval::address_bits(a) ^ libval::address_bits(one));
    // The hash ignores order but term_equal does not, so the reversed list is a different term; a
    // shorter list differs as well.
    EXPECT_FALSE(l1->term_equal(term(list_of({one, a}))));
    EXPECT_FALSE(l1->term_equal(term(list_of({a}))));

    VALAllocator *m1 = term(mapping_of({{str("a"), num(1)}}));
    // Storing an equal mapping returns the value already stored. Its hash combines the bits of the
    // key and of the value.
    EXPECT_EQ(term(mapping_of({{str("a"), num(1)}})), m1);
    EXPECT_EQ(m1->hash(), libval::address_bits(a) ^ libval::address_bits(one));
    EXPECT_NE(term(mapping_of({{str("a"), num(2)}})), m1);
}

TEST_F(ContainerTest, Order) {
    auto sign = [](int c) { return (c > 0) - (c < 0); };
    // Shorter first, whatever the elements.
    EXPECT_LT(list_of({num(9)})->compare(list_of({num(1), num(1)})), 0);
    // The shorter container comes first: a 9 does not outweigh a second element.
    EXPECT_LT(mapping_of({{num(9), num(9)}})->compare(mapping_of({{num(1), num(1)}, {num(2), num(2)}})), 0);
    // Element by element; null first.
    EXPECT_LT(list_of({num(1), nullptr})->compare(list_of({num(1), num(0)})), 0);
    EXPECT_GT(list_of({str("b")})->compare_deep(list_of({str("a")})), 0);
    EXPECT_EQ(list_of({list_of({num(1)})})->compare(list_of({list_of({num(1)})})), 0);
    // Two stored terms: compare takes their addresses, compare_deep their contents.
    VALAllocator *a = term(str("a")), *b = term(str("b"));
    // compare orders stored terms by address, so the expected sign depends on where a and b were
    // allocated.
    int by_address = a < b ? -1 : 1;
    EXPECT_EQ(sign(list_of({b})->compare(list_of({a}))), -by_address);
    // compare_deep compares contents instead, so "b" comes after "a".
    EXPECT_EQ(sign(list_of({b})->compare_deep(list_of({a}))), 1);
    // Mappings: keys, then values.
    VALAllocator *k = term(str("k"));
    // The stored key is the same, so the values 1 and 2 decide.
    EXPECT_LT(mapping_of({{k, num(1)}})->compare(mapping_of({{k, num(2)}})), 0);
    // Other classes by the type order, never equal.
    VALAllocator *list = list_of({}), *mapping = mapping_of({});
    EXPECT_NE(list->compare(mapping), 0);
    EXPECT_EQ(sign(list->compare(mapping)), -sign(mapping->compare(list)));
    EXPECT_EQ(sign(list->compare(num(1))), -sign(num(1)->compare(list)));
}

struct ReadCase {
    const char *text;
    const char *result;  // printed after reading (also after an error)
    const char *rest;
    const char *error;  // nullptr: read
};

template <class C>
void check_read(const ReadCase &c, bool terms = false) {
    // Each case reads into a fresh empty container. The result is printed sorted so that mapping
    // results do not depend on addresses.
    C *container = new C;
    std::string rest;
    EXPECT_EQ(from_text(container, c.text, terms, rest), c.error ? c.error : "read") << c.text;
    EXPECT_EQ(printed(container, true), c.result) << c.text;
    EXPECT_EQ(rest, c.rest) << c.text;
}

TEST_F(ContainerTest, ListFromText) {
    // On an error the elements read so far stay, and rest shows where reading stopped.
    const ReadCase cases[] = {
        {"{}rest", "{}", "rest", nullptr},
        {R"({1,"a",{2},#NULL}x)", R"({1,"a",{2},#NULL})", "x", nullptr},
        {"[1]", "{}", "[1]", "List should start with a '{' character."},
        {"{1;2}", "{1}", ";2}", "Invalid list item separator. Should use comma."},
        {"{1, 2}", "{1}", " 2}", "Invalid list element."},  // no blanks are skipped
        {"{1,", "{1}", "", "Invalid list element."},
        {"{x}", "{}", "x}", "Invalid list element."},
    };
    for (const ReadCase &c : cases) check_read<VALValueList>(c);
    // The strings list accepts "a" but not 2. The 2 is already consumed when it is rejected,
    // leaving "}".
    check_read<StringList>({R"({"a",2})", R"({"a"})", "}", "Incompatible list element."});
}

TEST_F(ContainerTest, MappingFromText) {
    const ReadCase cases[] = {
        {"{}rest", "{()}", "rest", nullptr},
        {R"({"b":1,"a":{2},#NULL:3}x)", R"({(#NULL:3,"a":{2},"b":1)})", "x", nullptr},
        {"({})", "{()}", "({})", "A mapping should start with a '{' character."},
        {R"({x:1})", "{()}", "x:1}", "Invalid mapping key element."},
        {R"({"a"=1})", "{()}", "=1}", "Invalid mapping separator. Should use a ':' here."},
        {R"({"a":})", "{()}", "}", "Invalid mapping value element."},
        {R"({"a":1;"b":2})", R"({("a":1)})", ";\"b\":2}", "Invalid mapping separator. Should use a ',' here."},
    };
    // Keys as stored terms: the key order needs terms.
    for (const ReadCase &c : cases) check_read<VALValueMapping>(c, true);
    // The integer key 1 is consumed before it is rejected, leaving ":1}". For the string value "b"
    // only "}" remains.
    check_read<StringToInteger>({R"({1:1})", "{()}", ":1}", "Incompatible mapping key element."}, true);
    check_read<StringToInteger>({R"({"a":"b"})", "{()}", "}", "Incompatible mapping value element."},
                                true);
}

// Keys stored as read become terms when the mapping is converted.
TEST_F(ContainerTest, ConvertingAMappingReadWithPlainKeysStoresItsKeys) {
    // Read without terms, the single key stays a plain string.
    auto *mapping = new VALValueMapping;
    TextSource source(R"({"k":1})");
    mapping->from_text(source);
    ASSERT_FALSE(mapping->entries().begin()->first.rep->is_term());
    // term converts the mapping and stores its key. The result is the same stored value as an
    // equal mapping built directly.
    auto *stored = static_cast<VALValueMapping *>(term(mapping));
    EXPECT_EQ(stored->entries().begin()->first.rep, term(str("k")));
    EXPECT_EQ(stored, term(mapping_of({{str("k"), num(1)}})));
}

using ContainerDeathTest = ValueTest;

TEST_F(ContainerDeathTest, ChecksOfTheContainers) {
    // Hashing a container that is not a stored term stops in libval/VALRef, for lists and mappings
    // alike.
    EXPECT_DEATH(list_of({str("a")})->hash(), "Assertion `is_term_stored\\(\\)' failed at libval/VALRef:");
    EXPECT_DEATH(mapping_of({{str("a"), num(1)}})->hash(), "`is_term_stored\\(\\)' failed at libval/VALRef:");
    // from_text needs an empty list.
    EXPECT_DEATH(
        {
            TextSource source("{2}");
            list_of({num(1)})->from_text(source);
        },
        "Assertion `rep.size\\(\\) == 0' failed at libval/VALList:");
    // A single plain key is accepted, as the previous test shows. The second insert has to order
    // two keys, and that needs both to be terms.
    EXPECT_DEATH(
        {
            TextSource source(R"({"a":1,"b":2})");  // keys as read, not terms
            (new VALValueMapping)->from_text(source);
        },
        "Assertion `ref[12].is_term\\(\\)' failed at libval/VALRef:");
    // term_equal is called on a list that is not a term.
    EXPECT_DEATH(list_of({})->term_equal(list_of({})), "Assertion `Base::is_term\\(\\)' failed at libval/VALList:");
    EXPECT_DEATH(mapping_of({})->compare(nullptr), "Assertion `other != 0' failed at libval/VALMapping:");
}

}  // namespace
