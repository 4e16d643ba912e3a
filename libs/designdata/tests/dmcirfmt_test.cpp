// Tests of the circuit formats: golden bytes, round trips of every format,
// net trees with subnets, the net head alone, raw blocks cut short, streams
// that end inside a record, and the numbers without a format.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dmint.h"
#include "testdm.h"

namespace {

// What a read hands out belongs to the caller.
void free_pairs(int *&a, int *&b) {
    // Frees both arrays a read handed out and nulls the caller's pointers through the references,
    // so a later call on the same fields, such as the one in TearDown, frees only null pointers.
    std::free(a);
    std::free(b);
    a = b = nullptr;
}

// Frees the subnets depth first before their array, since a child's own arrays are reachable only
// through it. The null check matters because a net read as a head alone keeps its nsub (2 in the
// head test) with no subnet array.
void free_net(struct cir_net &net) {
    for (int i = 0; net.subnets && i < net.nsub; ++i) free_net(net.subnets[i]);
    std::free(net.subnets);
    std::free(net.attribute);
    free_pairs(net.a1, net.b1);
    free_pairs(net.a2, net.b2);
    free_pairs(net.a3, net.b3);
    // The pair arrays were nulled by free_pairs; nulling these two as well means a second call on
    // the same net frees nothing twice.
    net.subnets = nullptr;
    net.attribute = nullptr;
}

// Same order as free_net, for format 107 records: children first, then the child array, attribute
// and both pair lists.
void free_107(struct cir_fmt107 &r) {
    for (int i = 0; r.children && i < r.nchild; ++i) free_107(r.children[i]);
    std::free(r.children);
    std::free(r.attribute);
    free_pairs(r.a1, r.b1);
    free_pairs(r.a2, r.b2);
    r.children = nullptr;
    r.attribute = nullptr;
}

// The records are library globals shared by every test. TearDown frees what reads handed out and
// zeroes the records, so each test starts with null pointers and zero counts. Any test that points
// a record at its own arrays or literals therefore resets the record before it ends.
class CircuitFormats : public ::testing::Test {
protected:
    // Each test's hook assertions then see only its own calls.
    void SetUp() override { ts::clear_hook_calls(); }
    void TearDown() override {
        std::free(cir_mc.attribute);
        free_pairs(cir_mc.dim_a, cir_mc.dim_b);
        std::free(cir_fmt101.attribute);
        free_pairs(cir_fmt101.a, cir_fmt101.b);
        free_net(cir_net);
        free_107(cir_fmt107);
        cir_mc = {};
        cir_fmt101 = {};
        cir_net = {};
        cir_fmt107 = {};
    }
};

TEST_F(CircuitFormats, ModelCallGoldenBytesAndRoundTrip) {
    ts::MemStream s;
    int a[] = {1, 3}, b[] = {2, 0};
    std::strcpy(cir_mc.cell_name, "ab");
    std::strcpy(cir_mc.name2, "c");
    cir_mc.ival = 7;
    cir_mc.attribute = const_cast<char *>("x");
    cir_mc.ndim = 2;
    cir_mc.dim_a = a;
    cir_mc.dim_b = b;
    ASSERT_EQ(s.put(CIR_MC), 0);
    // The second record keeps only the cell name, so the golden bytes also cover a zero count, a
    // zero number, an empty name and a null attribute.
    cir_mc.ndim = 0;
    cir_mc.ival = 0;
    cir_mc.name2[0] = '\0';
    cir_mc.attribute = nullptr;
    ASSERT_EQ(s.put(CIR_MC), 0);
    // "ab", 7, "c", "x", 2; pairs (1, 2) and (3, 0); then "ab" with zeros.
    EXPECT_EQ(s.bytes(), ts::bytes_of({0x76, 0x77, 0xE7, 0xE7, 0x8E, 0x93, 0xE2, 0xEF, 0x1E, 0x2F,
                                   0x3F, 0x76, 0x77, 0xE0, 0xEE, 0xEF}));

    // Zeroed, so every value checked below can only have come from the stream.
    cir_mc = {};
    s.rewind();
    ASSERT_EQ(s.get(CIR_MC), 2);
    EXPECT_STREQ(cir_mc.cell_name, "ab");
    EXPECT_STREQ(cir_mc.name2, "c");
    EXPECT_EQ(cir_mc.ival, 7);
    EXPECT_STREQ(cir_mc.attribute, "x");
    ASSERT_EQ(cir_mc.ndim, 2);
    EXPECT_EQ(std::vector<int>(cir_mc.dim_a, cir_mc.dim_a + 2), (std::vector<int>{1, 3}));
    EXPECT_EQ(std::vector<int>(cir_mc.dim_b, cir_mc.dim_b + 2), (std::vector<int>{2, 0}));
    // The attribute belongs to the caller. It is kept to show that the next read does not reuse
    // it, and is freed later because the next read overwrites cir_mc.attribute.
    char *first_attribute = cir_mc.attribute;
    free_pairs(cir_mc.dim_a, cir_mc.dim_b);

    // The next read hands out a new attribute and no arrays.
    ASSERT_EQ(s.get(CIR_MC), 5);
    EXPECT_NE(cir_mc.attribute, first_attribute);
    EXPECT_STREQ(cir_mc.attribute, "");
    EXPECT_EQ(cir_mc.dim_a, nullptr);
    EXPECT_EQ(cir_mc.dim_b, nullptr);
    std::free(first_attribute);
    // After both records the stream is at its end: get returns 0 and calls no hook.
    EXPECT_EQ(s.get(CIR_MC), 0);
    EXPECT_TRUE(ts::hook_calls().empty());
}

TEST_F(CircuitFormats, NamesAreCutByReleaseAttributesNever) {
    ts::MemStream s(3);
    const std::string long_text(100, 'q');
    std::strcpy(cir_fmt101.name, long_text.c_str());
    cir_fmt101.attribute = const_cast<char *>(long_text.c_str());
    ASSERT_EQ(s.put(CIR_FMT101), 0);
    cir_fmt101 = {};
    s.rewind();
    ASSERT_EQ(s.get(CIR_FMT101), 3);
    // The stream is built with 3. The name comes back cut to its first 14 characters, while the
    // same 100-character text as the attribute comes back whole.
    EXPECT_EQ(std::string(cir_fmt101.name), long_text.substr(0, 14));
    EXPECT_EQ(std::string(cir_fmt101.attribute), long_text);
    // n was left at 0, so no arrays were written and the read hands back a null a.
    EXPECT_EQ(cir_fmt101.a, nullptr);
}

TEST_F(CircuitFormats, StreamEndingInsidePairsIsTheEndOfTheStream) {
    ts::MemStream s;
    int a[] = {4, 5, 6}, b[] = {7, 8, 9};
    std::strcpy(cir_mc.cell_name, "m");
    cir_mc.ndim = 3;
    cir_mc.dim_a = a;
    cir_mc.dim_b = b;
    ASSERT_EQ(s.put(CIR_MC), 0);
    // The first record of a call of three pairs (each pair two bytes), then
    // the end of the file.
    std::string all = s.bytes();
    cir_mc = {};
    s.load(all.substr(0, all.size() - 3 * 2));
    EXPECT_EQ(s.get(CIR_MC), 0);
    // The count from the record's head is already stored when the pairs run out, yet the call
    // still reports 0, as at a clean end, and calls no hook.
    EXPECT_EQ(cir_mc.ndim, 3);
    EXPECT_TRUE(ts::hook_calls().empty());
}

// A net with two subnets, the first of which has one of its own.
void make_tree(std::vector<struct cir_net> &subs, std::vector<struct cir_net> &subsub, int *pairs) {
    // The caller owns the vectors, so the subnets outlive the put. assign zero-fills each entry,
    // leaving counts at 0 and pointers null.
    subs.assign(2, {});
    subsub.assign(1, {});
    std::strcpy(cir_net.name, "top");
    cir_net.attribute = const_cast<char *>("t");
    // One array holds every pair. The top net's first list is a = {10}, b = {11}; its third list
    // is a = {12, 13}, b = {14, 15}; s2's second list is a = {13}, b = {15}.
    cir_net.cnt1 = 1, cir_net.a1 = pairs, cir_net.b1 = pairs + 1;
    cir_net.cnt3 = 2, cir_net.a3 = pairs + 2, cir_net.b3 = pairs + 4;
    cir_net.nsub = 2;
    cir_net.subnets = subs.data();
    std::strcpy(subs[0].name, "s1");
    subs[0].nsub = 1;
    subs[0].subnets = subsub.data();
    std::strcpy(subsub[0].name, "s11");
    std::strcpy(subsub[0].name2, "deep");
    std::strcpy(subs[1].name, "s2");
    subs[1].cnt2 = 1, subs[1].a2 = pairs + 3, subs[1].b2 = pairs + 5;
}

TEST_F(CircuitFormats, NetTreesAreStoredDepthFirst) {
    ts::MemStream s;
    std::vector<struct cir_net> subs, subsub;
    int pairs[] = {10, 11, 12, 13, 14, 15};
    make_tree(subs, subsub, pairs);
    ASSERT_EQ(s.put(CIR_NET), 0);
    const std::string tree = s.bytes();
    cir_net = {};
    s.rewind();

    // The whole tree at once.
    ASSERT_EQ(s.get(CIR_NET), 1);
    EXPECT_STREQ(cir_net.name, "top");
    EXPECT_STREQ(cir_net.attribute, "t");
    ASSERT_EQ(cir_net.cnt1, 1);
    EXPECT_EQ(cir_net.a1[0], 10);
    EXPECT_EQ(cir_net.b1[0], 11);
    ASSERT_EQ(cir_net.cnt3, 2);
    EXPECT_EQ(cir_net.a3[1], 13);
    EXPECT_EQ(cir_net.b3[1], 15);
    EXPECT_EQ(cir_net.a2, nullptr);
    ASSERT_EQ(cir_net.nsub, 2);
    EXPECT_STREQ(cir_net.subnets[0].name, "s1");
    ASSERT_EQ(cir_net.subnets[0].nsub, 1);
    EXPECT_STREQ(cir_net.subnets[0].subnets[0].name, "s11");
    EXPECT_STREQ(cir_net.subnets[0].subnets[0].name2, "deep");
    EXPECT_STREQ(cir_net.subnets[1].name, "s2");
    EXPECT_EQ(cir_net.subnets[1].a2[0], 13);
    // s2 was written with nsub 0, so its read gives a null subnet array.
    EXPECT_EQ(cir_net.subnets[1].subnets, nullptr);
    EXPECT_EQ(s.get(CIR_NET), 0);
    // Freed before the head reads below, since each of them overwrites cir_net's pointers.
    free_net(cir_net);

    // The heads one by one: parent, first subnet, its subnet, second subnet.
    s.load(tree);
    std::vector<std::string> order;
    // Each head read returns one net with its subnets left unread, in the depth-first order they
    // were stored. It is freed in the loop because the next read replaces its pointers.
    while (s.get(CIR_NET_HEAD) == 1) {
        order.push_back(cir_net.name);
        EXPECT_EQ(cir_net.subnets, nullptr);
        free_net(cir_net);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"top", "s1", "s11", "s2"}));

    // A tree cut short anywhere reads as the end of the stream.
    s.load(tree.substr(0, tree.size() - 2));
    EXPECT_EQ(s.get(CIR_NET), 0);
    // Whatever the failed read left in cir_net is freed. free_net nulls what it frees, so
    // TearDown's call does not free it again.
    free_net(cir_net);
}

TEST_F(CircuitFormats, NetHeadIsWrittenWithoutItsSubnets) {
    ts::MemStream s;
    std::vector<struct cir_net> subs, subsub;
    int pairs[] = {10, 11, 12, 13, 14, 15};
    make_tree(subs, subsub, pairs);
    ASSERT_EQ(s.put(CIR_NET_HEAD), 0);
    cir_net = {};
    s.rewind();
    ASSERT_EQ(s.get(CIR_NET_HEAD), 1);
    // The head record carries the subnet count, but no subnet records follow it, so the second get
    // finds the end.
    EXPECT_EQ(cir_net.nsub, 2);
    free_net(cir_net);
    // Zeroed, so no count from the head read remains in the record.
    cir_net = {};
    EXPECT_EQ(s.get(CIR_NET_HEAD), 0);
}

TEST_F(CircuitFormats, NestedRecordsAndFourWordsRoundTrip) {
    ts::MemStream s;
    std::vector<struct cir_fmt107> kids(2);
    int pairs[] = {1, 2, 3, 4};
    cir_fmt107.ival = -5;
    std::strcpy(cir_fmt107.name, "n");
    std::strcpy(cir_fmt107.name2, "m");
    cir_fmt107.attribute = const_cast<char *>("attr");
    cir_fmt107.cnt2 = 2, cir_fmt107.a2 = pairs, cir_fmt107.b2 = pairs + 2;
    cir_fmt107.nchild = 2;
    cir_fmt107.children = kids.data();
    kids[0].ival = 1;
    kids[1].ival = 2;
    kids[1].cnt1 = 1, kids[1].a1 = pairs + 1, kids[1].b1 = pairs + 3;
    ASSERT_EQ(s.put(CIR_FMT107), 0);
    // The fourth word is the largest int.
    cir_fmt104 = {1, -2, 0, 2147483647};
    ASSERT_EQ(s.put(CIR_FMT104), 0);
    cir_fmt107 = {};
    cir_fmt104 = {};
    s.rewind();

    ASSERT_EQ(s.get(CIR_FMT107), 1);
    EXPECT_EQ(cir_fmt107.ival, -5);
    EXPECT_STREQ(cir_fmt107.attribute, "attr");
    EXPECT_EQ(cir_fmt107.a1, nullptr);
    EXPECT_EQ(cir_fmt107.b2[1], 4);
    ASSERT_EQ(cir_fmt107.nchild, 2);
    EXPECT_EQ(cir_fmt107.children[0].ival, 1);
    // The second child's b1 points at pairs + 3, so its one value is 4.
    EXPECT_EQ(cir_fmt107.children[1].b1[0], 4);
    ASSERT_EQ(s.get(CIR_FMT104), 4);
    EXPECT_EQ(cir_fmt104.w2, -2);
    EXPECT_EQ(cir_fmt104.w4, 2147483647);

    // Four W fields are always 65 bytes.
    ts::MemStream words;
    ASSERT_EQ(words.put(CIR_FMT104), 0);
    // The stream now holds the values just read back, and its size equals that of any four words.
    EXPECT_EQ(words.bytes().size(), 65u);
}

TEST_F(CircuitFormats, RawBlocksMoveBytesUnencoded) {
    ts::MemStream s;
    char out[] = "0123456789abcd";
    // A raw block is a buffer and a length. The put writes the 14 bytes as they are and leaves len
    // unchanged.
    cir_raw105 = {out, 14};
    ASSERT_EQ(s.put(CIR_RAW105), 0);
    EXPECT_EQ(cir_raw105.len, 14);
    EXPECT_EQ(s.bytes(), "0123456789abcd");

    char in[16] = {};
    s.rewind();
    cir_raw103 = {in, 10};
    EXPECT_EQ(s.get(CIR_RAW103), 10);
    EXPECT_EQ(std::string(in, 10), "0123456789");
    cir_raw106 = {in, 10};
    // Asked for 10 with only 4 left, the read returns 4 and records the short length in len.
    EXPECT_EQ(s.get(CIR_RAW106), 4);
    EXPECT_EQ(cir_raw106.len, 4);
    EXPECT_EQ(std::string(in, 4), "abcd");
    cir_raw103 = {in, 10};
    // At the end a raw read fails with -1 and sets len to 0. A record read at the end returns 0
    // instead.
    EXPECT_EQ(s.get(CIR_RAW103), -1);
    EXPECT_EQ(dmerrno, DM_ERR_READ);
    EXPECT_EQ(cir_raw103.len, 0);

    cir_raw105 = {out, 0};  // a block of no bytes is a failed write
    EXPECT_EQ(s.put(CIR_RAW105), -1);
    EXPECT_EQ(dmerrno, DM_ERR_WRITE);
    // Only the two failures call the hook. The short read of four bytes does not.
    EXPECT_EQ(ts::hook_calls(), (std::vector<std::string>{"cir_fmt = 103", "cir_fmt = 105"}));
}

TEST_F(CircuitFormats, NumbersWithoutAFormatAreRefused) {
    ts::MemStream s;
    for (int format : {109, 150, 199}) {
        ts::clear_hook_calls();
        EXPECT_EQ(s.get(format), -1);
        EXPECT_EQ(dmerrno, DM_ERR_BADFORMAT);
        EXPECT_EQ(s.put(format), -1);
        // For an unknown number the hook texts name the function, not the format.
        EXPECT_EQ(ts::hook_calls(), (std::vector<std::string>{"dmGetDesignData", "dmPutDesignData"}));
    }
}

TEST_F(CircuitFormats, WriteWithMissingArraysFails) {
    ts::MemStream s;
    // A count of 2 with null arrays fails the write with DM_ERR_WRITE; the hook text names format
    // 101.
    cir_fmt101.n = 2;  // but no arrays
    EXPECT_EQ(s.put(CIR_FMT101), -1);
    EXPECT_EQ(dmerrno, DM_ERR_WRITE);
    EXPECT_EQ(ts::hook_calls(), std::vector<std::string>{"cir_fmt = 101"});
}

}  // namespace
