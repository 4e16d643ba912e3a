// The stored-class registry: the library's six descriptors, lookups by
// name, the snapshot of all(), replacement under a name, create.
#include "libval/VALStoredClass.h"

#include <algorithm>

#include "valtest.h"

namespace {

using namespace valtest;
using libval::VALStoredClassBase;
using libval::VALStoredClassTemplate;

// The six library descriptors carry ids 1 to 6 in the order listed. Each has exactly its expected
// name, and find by that name gives the same descriptor back.
TEST(StoredClass, TheSixDescriptorsHaveTheirIdsAndNames) {
    const std::pair<VALStoredClassBase *, const char *> expected[] = {
        {VALStoredClassTemplate<libval::VALRep>::descriptor(),
         "N6libval14VALRepTemplateINS_20VALAllocatorTemplateImEEEE"},
        {VALStoredClassTemplate<VALValueList>::descriptor(),
         "N6libval7VALListINS_20VALAllocatorTemplateImEES2_EE"},
        {VALStoredClassTemplate<VALValueMapping>::descriptor(),
         "N6libval10VALMappingINS_20VALAllocatorTemplateImEES2_S2_EE"},
        {VALStoredClassTemplate<VALInteger>::descriptor(),
         "N6libval18VALIntegerTemplateINS_20VALAllocatorTemplateImEEEE"},
        {VALStoredClassTemplate<VALString>::descriptor(),
         "N6libval17VALStringTemplateINS_20VALAllocatorTemplateImEEEE"},
        {VALStoredClassTemplate<VALAllocator>::descriptor(), "N6libval20VALAllocatorTemplateImEE"},
    };
    // Ids count up from 1 row by row, so the table's order is the id order.
    int id = 1;
    for (auto [descriptor, name] : expected) {
        EXPECT_EQ(descriptor->id(), id++);
        EXPECT_EQ(descriptor->name(), name);
        EXPECT_EQ(VALStoredClassBase::find(name), descriptor);
    }
}

TEST(StoredClass, EveryValueReachesItsDescriptor) {
    // A VALRep reports the VALAllocator descriptor, not the VALRep one with id 1.
    const std::pair<VALAllocator *, VALStoredClassBase *> cases[] = {
        {new VALAllocator, VALStoredClassTemplate<VALAllocator>::descriptor()},
        {new libval::VALRep, VALStoredClassTemplate<VALAllocator>::descriptor()},
        {str("s"), VALStoredClassTemplate<VALString>::descriptor()},
        {num(1), VALStoredClassTemplate<VALInteger>::descriptor()},
        {list_of({}), VALStoredClassTemplate<VALValueList>::descriptor()},
        {mapping_of({}), VALStoredClassTemplate<VALValueMapping>::descriptor()},
    };
    for (auto [value, descriptor] : cases) EXPECT_EQ(value->stored_class(), descriptor);
    // This test has no fixture, so it collects its own values.
    libval::collect_garbage();
}

// A class of the tests' own, registered after start-up.
struct Extra : libval::VALRep {};

TEST(StoredClass, UnknownNamesAreNotEnteredAndAllIsASnapshot) {
    // find of an unknown name returns null and adds no entry.
    EXPECT_EQ(VALStoredClassBase::find("no such class"), nullptr);
    const auto &first = VALStoredClassBase::all();
    // A copy taken before Extra is registered, to compare against afterwards.
    std::vector<VALStoredClassBase *> seen = first;
    ASSERT_GE(seen.size(), 6u);
    // all() holds no null and is sorted by name.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), nullptr), 0);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end(),
                               [](auto *a, auto *b) { return a->name() < b->name(); }));

    // Extra's descriptor gets an id past the six and is found by its typeid name. Yet all() stays
    // the same object with the same contents, so it does not take in later registrations.
    VALStoredClassBase *extra = VALStoredClassTemplate<Extra>::descriptor();
    EXPECT_GT(extra->id(), 6);
    EXPECT_EQ(VALStoredClassBase::find(typeid(Extra).name()), extra);
    EXPECT_EQ(&VALStoredClassBase::all(), &first);
    EXPECT_EQ(VALStoredClassBase::all(), seen);
}

// A minimal descriptor: the base constructor takes the name, and create makes a bare VALAllocator.
struct Named : VALStoredClassBase {
    using VALStoredClassBase::VALStoredClassBase;
    VALAllocator *create() const override { return new VALAllocator; }
};

TEST(StoredClass, ALaterDescriptorOfTheSameNameReplacesTheFirst) {
    // Descriptors live for the whole run; the first stays reachable here.
    static Named *first = new Named("twice");
    // Static, so a repeated run of this test registers no further descriptors. The two ids are
    // consecutive, and find then returns the later descriptor.
    static Named *second = new Named("twice");
    EXPECT_EQ(second->id(), first->id() + 1);
    EXPECT_EQ(VALStoredClassBase::find("twice"), second);
}

using StoredClassCreateTest = ValueTest;

TEST_F(StoredClassCreateTest, CreateMakesADefaultValue) {
    VALAllocator *list = VALStoredClassTemplate<VALValueList>::descriptor()->create();
    // The fixture started with no values, so the new list is what all_values returns; create makes
    // an ordinary value, not a term.
    EXPECT_EQ(libval::all_values(), list);
    EXPECT_EQ(printed(list), "{}");
    EXPECT_FALSE(list->is_term());
    // The defaults are 0, the empty string, the empty list and the empty mapping.
    EXPECT_EQ(printed(VALStoredClassTemplate<VALInteger>::descriptor()->create()), "0");
    EXPECT_EQ(printed(VALStoredClassTemplate<VALString>::descriptor()->create()), "\"\"");
    EXPECT_EQ(printed(VALStoredClassTemplate<VALValueMapping>::descriptor()->create()), "{()}");
}

}  // namespace
