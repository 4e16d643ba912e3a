// Values, references and the collection: what survives and what goes,
// the order of the survivors, registration of references, the start-up hook,
// the base classes' defaults and the checks that stop the process.
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "libstd/threads.h"
#include "valtest.h"

namespace {

using namespace valtest;
using libval::VALRef;

// Walks the all-values list from its head along each value's next field, so the vector holds the
// values newest first.
std::vector<const VALAllocator *> all_values() {
    std::vector<const VALAllocator *> values;
    for (VALAllocator *v = libval::all_values(); v; v = libval::VALValueAccess::next(*v))
        values.push_back(v);
    return values;
}

// A linear search over the whole list, which is enough for the few values a test checks.
bool alive(const VALAllocator *value) {
    for (const VALAllocator *v : all_values())
        if (v == value) return true;
    return false;
}

using CollectionTest = ValueTest;

// Neither list is referenced, and entries of the term table do not keep their values alive: after
// one collection both the all-values list and the table are empty.
TEST_F(CollectionTest, WithoutReferencesEverythingGoesAndTheTermTableEmpties) {
    VALAllocator *stored = term(list_of({str("a"), num(1)}));
    list_of({str("b")});
    ASSERT_TRUE(stored->is_term_stored());
    ASSERT_GT(libval::VALTermTable::instance().size(), 0);
    libval::collect_garbage();
    EXPECT_EQ(libval::value_count(), 0u);
    EXPECT_EQ(libval::VALTermTable::instance().size(), 0);
}

TEST_F(CollectionTest, ReferencedValuesKeepEverythingTheyReach) {
    VALAllocator *inner = str("inner");
    VALAllocator *leaf = num(7);
    VALValueList *nested = list_of({leaf});
    Ref root(list_of({inner, nested}));
    VALAllocator *dropped_leaf = str("dropped");
    VALValueList *dropped = list_of({dropped_leaf, nested});  // reaches a kept value
    Ref empty;                                                 // null: skipped
    Ref other(num(8));
    other = nullptr;  // assignment lets go of the value

    libval::collect_garbage();
    for (const VALAllocator *v : {root.get(), inner, static_cast<VALAllocator *>(nested), leaf})
        EXPECT_TRUE(alive(v));
    EXPECT_FALSE(alive(dropped));
    EXPECT_FALSE(alive(dropped_leaf));
    // Four values survive: root, inner, nested and leaf. The integer released by the assignment is
    // freed, and so are dropped and dropped_leaf, even though dropped reaches nested.
    EXPECT_EQ(libval::value_count(), 4u);
}

// kept holds num(1) and itself and is referenced. cycle holds only itself and nothing refers to
// it, so a cycle on its own is not kept, and the collection still ends.
TEST_F(CollectionTest, SelfContainingListsAreMarkedOnce) {
    VALValueList *kept = list_of({num(1)});
    Slot self(kept);
    kept->append(self);
    Ref root(kept);
    VALValueList *cycle = list_of({});
    Slot back(cycle);
    cycle->append(back);

    libval::collect_garbage();
    EXPECT_TRUE(alive(kept));
    EXPECT_FALSE(alive(cycle));
    // These are kept and its integer.
    EXPECT_EQ(libval::value_count(), 2u);
}

// The table's entry for a value that only the table holds is removed together with the value, so
// storing the same text again adds an entry back.
TEST_F(CollectionTest, TermsHeldOnlyByTheTableGoAndAreStoredAnewLater) {
    VALAllocator *first = term(str("only in the table"));
    Ref kept(term(str("kept")));
    std::int32_t size = libval::VALTermTable::instance().size();

    libval::collect_garbage();
    EXPECT_FALSE(alive(first));
    EXPECT_TRUE(alive(kept.get()));
    EXPECT_EQ(libval::VALTermTable::instance().size(), size - 1);
    Ref again(term(str("only in the table")));
    EXPECT_TRUE(again->is_term_stored());
    EXPECT_EQ(libval::VALTermTable::instance().size(), size);
}

TEST_F(CollectionTest, EachCollectionReversesTheSurvivorsAndDestroysNothingTwice) {
    Ref a(num(1)), b(num(2)), c(num(3));
    // It is unreferenced and the newest value, so it heads the list before the collection and is
    // freed by it.
    num(4);
    std::vector<const VALAllocator *> before = {c.get(), b.get(), a.get()};
    std::vector<const VALAllocator *> listed = all_values();
    // Skips that first entry; the rest are c, b and a, newest first.
    ASSERT_EQ(std::vector<const VALAllocator *>(listed.begin() + 1, listed.end()), before);

    libval::collect_garbage();
    // The collection relinks the survivors in reverse as a, b, c, and a second collection restores
    // c, b, a.
    EXPECT_EQ(all_values(), std::vector<const VALAllocator *>(before.rbegin(), before.rend()));
    libval::collect_garbage();
    EXPECT_EQ(all_values(), before);
}

// A chain far deeper than the call stack could mark recursively.
TEST_F(CollectionTest, DeepChainsAreMarkedWithoutRecursion) {
    const int depth = 1000000;
    VALValueList *top = list_of({});
    Ref root(top);
    // Each new list becomes the only element of the previous one, giving a chain of depth lists
    // with root at its top.
    for (int i = 1; i < depth; ++i) {
        VALValueList *next = list_of({});
        Slot slot(next);
        top->append(slot);
        top = next;
    }
    libval::collect_garbage();
    EXPECT_EQ(libval::value_count(), static_cast<std::size_t>(depth));
    // Releasing the root lets one collection free the whole chain.
    root = nullptr;
    libval::collect_garbage();
    EXPECT_EQ(libval::value_count(), 0u);
}

// A caller's own collector marks outside a collection; an element added
// afterwards to the marked list is still reached, and nothing freed is
// touched by the next collection.
TEST_F(CollectionTest, MarksLeftByAnOwnCollectorHideNothing) {
    VALRef<VALValueList> root(new VALValueList);
    {
        libval::VALSaveCollector<VALAllocator> own;
        // own leaves root marked when it goes out of scope, and element is appended only after
        // that.
        own.mark(root.get());
    }
    VALAllocator *element = str("kept");
    Slot slot(element);
    root->append(slot);
    libval::collect_garbage();
    EXPECT_TRUE(alive(element));
    // These are root and element.
    EXPECT_EQ(libval::value_count(), 2u);
    libval::collect_garbage();
    // The second collection and the print both reach root's element again, so it was not freed.
    EXPECT_EQ(printed(root.get()), R"({"kept"})");
}

// A value whose constructor throws after the base registered it.
struct FailingValue : libval::VALRep {
    FailingValue() { throw std::runtime_error("no"); }
};

TEST_F(CollectionTest, AValueWhoseConstructionFailsLeavesTheList) {
    Ref kept(num(1));
    EXPECT_THROW(new FailingValue, std::runtime_error);
    // Only kept is listed: the half-built value left the list when its constructor threw.
    EXPECT_EQ(all_values(), std::vector<const VALAllocator *>{kept.get()});
    libval::collect_garbage();
    EXPECT_EQ(libval::value_count(), 1u);
}

using ReferenceTest = ValueTest;

TEST_F(ReferenceTest, CopiesAndMovesRegisterAssignmentsDoNot) {
    auto &refs = libval::reference_list();
    // Counts are taken relative to whatever references are already registered.
    std::int32_t base = refs.size();
    VALAllocator *value = num(5);
    {
        Ref a(value);
        Ref b(a);
        Ref c(std::move(b));
        // These are a, b and c: the copy constructor and the move constructor each register.
        EXPECT_EQ(refs.size(), base + 3);
        Ref d;
        d = a;
        d = std::move(c);
        // Only d's default construction adds one; neither assignment registers.
        EXPECT_EQ(refs.size(), base + 4);
        EXPECT_EQ(d.get(), value);
        // The most recently registered reference heads the list.
        EXPECT_EQ(refs.first(), static_cast<libstd::STDIntrusiveListComponent *>(&d));
        std::vector<Ref> many(3, a);
        // Three more, one for each copy in the vector.
        EXPECT_EQ(refs.size(), base + 7);
        a = nullptr;
        libval::collect_garbage();  // d, c and the vector's copies still hold it
        EXPECT_TRUE(alive(value));
    }
    // Leaving the scope unregisters all seven references.
    EXPECT_EQ(refs.size(), base);
    libval::collect_garbage();
    EXPECT_FALSE(alive(value));
}

TEST_F(ReferenceTest, TypedReferencesConvertToGeneralOnes) {
    VALRef<VALString> typed(new VALString("t"));
    Ref general(typed);
    EXPECT_EQ(general.get(), typed.get());
    EXPECT_EQ(typed->text(), "t");
    VALRef<VALString> none;
    Ref from_null(none);
    EXPECT_EQ(from_null.get(), nullptr);
}

using ReferenceDeathTest = ValueTest;

TEST_F(ReferenceDeathTest, AReferenceToAValueOfAnotherClassStopsTheCollection) {
    VALRef<VALString> wrong;
    // Set through the field, past the typed constructor, so only the collection's type check meets
    // the integer.
    wrong.rep = num(1);
    EXPECT_DEATH(libval::collect_garbage(),
                 "\ninternal: \\*\\*\\* Assertion `Base::rep == 0 \\|\\| "
                 "dynamic_cast<R\\*>\\(Base::rep\\) != 0' failed at libval/VALRef:[0-9]+\n");
}

// Done in the child alone: the parent's next collection would meet the
// broken value.
TEST_F(ReferenceDeathTest, AStoredValueThatIsNoTermBreaksTheInvariant) {
    // Sets the stored flag without the term flag. Both to_string and a collection that reaches the
    // value through held check for this combination.
    auto broken = [] {
        VALAllocator *value = new VALAllocator;
        libval::VALValueAccess::set_term_stored(*value);
        return value;
    };
    EXPECT_DEATH(broken()->to_string(),
                 "Assertion `_is_term \\|\\| !is_term_stored\\(\\)' failed at libval/VALAllocator:");
    EXPECT_DEATH(
        {
            Ref held(broken());
            libval::collect_garbage();
        },
        "_is_term \\|\\| !is_term_stored\\(\\)");
}

// Counts how often the collector asks it for its sub-values.
struct Probe : libval::VALRep {
    // Incremented on each call of collect. It is static so the count can be printed after
    // run_exit_functions.
    static int collects;
    void collect(libval::VALCollector<VALAllocator> &) override { ++collects; }
};
int Probe::collects = 0;

TEST_F(CollectionTest, InitializeTwiceRegistersTheHookOnce) {
    // Runs in a child process. Calling initialize twice must still leave one exit hook, so running
    // the exit functions collects once and the probe is asked once.
    EXPECT_EXIT(
        {
            libval::initialize();
            libval::initialize();
            Ref probe(new Probe);
            libstd::run_exit_functions();
            std::fprintf(stderr, "collections: %d\n", Probe::collects);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "collections: 1\n");
}

using BaseClassTest = ValueTest;

TEST_F(BaseClassTest, BareValuesHaveTheDefaults) {
    VALAllocator *bare = new VALAllocator;
    VALAllocator *rep = new libval::VALRep;
    EXPECT_EQ(bare->to_string(), "[allocator]");
    EXPECT_EQ(rep->to_string(), "[rep]");
    EXPECT_EQ(printed(bare), "");
    EXPECT_EQ(printed(rep, true), "[rep]");
    EXPECT_EQ(bare->hash(), 0u);
    // The base compare reports 0 even across the two classes.
    EXPECT_EQ(bare->compare(rep), 0);
    EXPECT_EQ(rep->compare_deep(bare), 0);
    // A clone of a bare value of either class is a bare allocator.
    VALAllocator *copy = rep->clone();
    // The clone's class is VALAllocator although rep is a VALRep.
    EXPECT_EQ(typeid(*copy), typeid(VALAllocator));
    EXPECT_FALSE(copy->is_term());
    VALAllocator *bare_term = term(new VALAllocator);
    // Two bare terms of different classes are term_equal.
    EXPECT_TRUE(bare_term->term_equal(term(new libval::VALRep)));
}

TEST_F(BaseClassTest, ValuesOfTwoClassesFollowTheTypeOrder) {
    VALAllocator *s = str("x");
    VALAllocator *i = num(1);
    // Different classes never compare equal. compare gives the sign of compare_types, and swapping
    // the operands negates it.
    int forward = s->compare_types(i);
    EXPECT_NE(forward, 0);
    EXPECT_EQ(i->compare_types(s), -forward);
    EXPECT_EQ(s->compare(i), forward);
    EXPECT_EQ(i->compare(s), -forward);
}

using BaseClassDeathTest = ValueTest;

TEST_F(BaseClassDeathTest, ChecksOfTheBaseClassStopTheProcess) {
    VALAllocator *bare = new VALAllocator;
    VALAllocator *other = new VALAllocator;
    TextWriter writer;
    TextSource source("1");
    EXPECT_DEATH(bare->write(writer), "Unreachable code hit at libval/VALAllocator:");
    EXPECT_DEATH(bare->from_text(source), "Unreachable code hit at libval/VALAllocator:");
    EXPECT_DEATH(bare->compare(nullptr), "Assertion `other != 0' failed at libval/VALAllocator:");
    EXPECT_DEATH(bare->term_equal(other), "Assertion `is_term\\(\\)' failed at libval/VALAllocator:");
    // For two values of the same class, before is false in both directions, so this check fails.
    EXPECT_DEATH(bare->compare_types(other),
                 "Assertion `typeid\\(\\*other\\).before\\(typeid\\(\\*this\\)\\)' failed");
}

}  // namespace
