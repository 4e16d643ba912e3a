// Object identities and references: ids from 1 in a fresh process, never
// reused, never wrapping; weak references that reset themselves; the reference count with
// its first reference, deletion on the last, counted pointers and
// concurrent counting.
#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <cstdio>
#include <regex>
#include <thread>
#include <vector>

#include "fresh.h"
#include "libstd/STDObject.h"
#include "libstd/internal.h"
#include "testbase.h"

namespace {

using libstd::STDMTRefCountedObject;
using libstd::STDObject;
using libstd::STDRef;
using libstd::STDWeakRef;

void first_ids() {
    const bool none = STDObject::lookup(1) == nullptr;
    auto *a = new STDObject;
    {
        STDObject b;
        std::printf("%d %d %d ", none, a->id(), b.id());
    }
    STDObject c;
    std::printf("%d %d %d", c.id(), STDObject::lookup(2) == nullptr, STDObject::lookup(1) == a);
    delete a;
}

}  // namespace

FRESH_CASES({"first_ids", first_ids})

namespace {

TEST(Objects, IdsStartAtOneAndAreNeverReused) {
    auto r = fresh::run("first_ids");
    EXPECT_EQ(r.exit_code(), 0) << r.err;
    EXPECT_EQ(r.out, "1 1 2 3 1 1");
}

// An id is never given twice and never wraps to 0 or below: once the
// largest int is given, creating an object is the registry's fatal report.
TEST(Objects, IdsRunOutInAFatalReportNeverAWrap) {
    auto r = ts::run_in_child([] {
        libstd::set_next_object_id(INT_MAX - 1);
        STDObject a, b;
        std::printf("%d %d %d", a.id() == INT_MAX - 1, b.id() == INT_MAX,
                    STDObject::lookup(INT_MAX) == &b);
        std::fflush(stdout);
        STDObject none_left;
        std::printf(" created %d", none_left.id());
    });
    EXPECT_EQ(r.signal(), SIGABRT) << r.out;
    EXPECT_EQ(r.out, "1 1 1");
    const std::regex report("\ninternal: \\*\\*\\* Object registry out of ids at libstd/STDObject:[0-9]+\n");
    EXPECT_TRUE(std::regex_match(r.err, report)) << r.err;
}

struct Node : STDObject {
    int payload = 7;
};

TEST(Objects, WeakReferenceResetsWhenTheObjectIsGone) {
    STDWeakRef<Node> empty, from_null(static_cast<Node *>(nullptr));
    EXPECT_TRUE(empty.is_null());
    EXPECT_EQ(from_null.id(), 0);
    EXPECT_EQ(from_null.get(), nullptr);

    auto *node = new Node;
    STDWeakRef<Node> weak(node), other;
    other = node;
    EXPECT_EQ(weak.id(), node->id());
    EXPECT_EQ(weak.get(), node);
    EXPECT_EQ(weak.get()->payload, 7);
    EXPECT_FALSE(other.is_null());
    const int old_id = node->id();
    delete node;
    EXPECT_EQ(weak.get(), nullptr);
    EXPECT_EQ(weak.id(), 0);
    EXPECT_TRUE(other.is_null());
    EXPECT_EQ(other.id(), 0);
    // A new object never takes the old id.
    Node next;
    EXPECT_GT(next.id(), old_id);
    other = nullptr;
    EXPECT_EQ(other.id(), 0);
}

struct Counted : STDMTRefCountedObject {
    explicit Counted(bool *deleted) : deleted_(deleted) {}
    ~Counted() override { *deleted_ = true; }
    bool *deleted_;
};

TEST(ReferenceCount, FirstRefIsOneAndTheLastUnrefDeletes) {
    bool deleted = false;
    auto *object = new Counted(&deleted);
    EXPECT_EQ(object->ref_count(), -1);
    object->ref();
    EXPECT_EQ(object->ref_count(), 1);
    object->ref();
    object->unref();
    EXPECT_FALSE(deleted);
    EXPECT_TRUE(object->invariant());
    object->unref();
    EXPECT_TRUE(deleted);
}

TEST(ReferenceCount, CountedPointers) {
    bool a_deleted = false, b_deleted = false;
    auto *a = new Counted(&a_deleted);
    auto *b = new Counted(&b_deleted);
    {
        STDRef<Counted> r1(a);
        STDRef<Counted> r2 = r1;
        EXPECT_EQ(a->ref_count(), 2);
        r2 = a;  // the pointer it holds: no count changes
        EXPECT_EQ(a->ref_count(), 2);
        r2 = r2;
        EXPECT_EQ(a->ref_count(), 2);
        r2 = b;
        EXPECT_EQ(a->ref_count(), 1);
        EXPECT_EQ(b->ref_count(), 1);
        r1 = r2;  // drops the last reference to a
        EXPECT_TRUE(a_deleted);
        EXPECT_EQ(r1.get(), b);
        EXPECT_EQ(b->ref_count(), 2);
        r1.release();
        EXPECT_EQ(r1.get(), nullptr);
        EXPECT_FALSE(r1);
        STDRef<Counted> none;
        none = nullptr;
        none.release();
        EXPECT_FALSE(b_deleted);
    }
    EXPECT_TRUE(b_deleted);
}

TEST(ReferenceCount, ConcurrentRefsAndUnrefsKeepTheCount) {
    bool deleted = false;
    STDRef<Counted> held(new Counted(&deleted));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                STDRef<Counted> copy = held;
            }
        });
    for (auto &t : threads) t.join();
    EXPECT_EQ(held->ref_count(), 1);
    EXPECT_FALSE(deleted);
}

}  // namespace
