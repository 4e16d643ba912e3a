// Tests of the floorplan formats: the model call in the layout form, the
// swapped coefficients and nested item lists of format 203, the derived box
// of format 202, streams that end between records, unknown numbers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dmint.h"
#include "testdm.h"

namespace {

// Frees each item's attribute and sub-item array, then the item array. The null check skips the
// loop when nitems is set but no array was handed out.
void free_items(struct flp_fmt203 &r) {
    for (int i = 0; r.items && i < r.nitems; ++i) {
        std::free(r.items[i].attribute);
        std::free(r.items[i].subs);
    }
    std::free(r.items);
    r.items = nullptr;
}

// TearDown frees the item lists and the format 202 attribute that reads handed out, then zeroes
// both globals. Tests that point these records at their own vectors or literals clear them first.
class FloorplanFormats : public ::testing::Test {
protected:
    void SetUp() override { ts::clear_hook_calls(); }
    void TearDown() override {
        free_items(flp_fmt203);
        std::free(flp_fmt202.attribute);
        flp_fmt203 = {};
        flp_fmt202 = {};
    }
};

TEST_F(FloorplanFormats, ModelCallIsStoredLikeTheLayoutOne) {
    const int values[] = {-3, 40, 5, 60, 1, 1, 0, 7, 0, 1, 9, 10, 0, 0, 2};
    ts::MemStream floorplan, layout;
    // The generic lambda fills the floorplan and layout model calls with identical values, so any
    // difference in their bytes comes from the formats.
    auto fill = [&](auto &r) {
        std::strcpy(r.inst_name, "i1");
        std::strcpy(r.cell_name, "sub");
        int k = 0;
        // In this order the values give bxl = -3, bxr = 40, byb = 5, byt = 60, imported = 1, mtx =
        // {1, 0, 7, 0, 1, 9}, dx = 10, nx = 0, dy = 0 and ny = 2.
        for (int *f : {&r.bxl, &r.bxr, &r.byb, &r.byt, &r.imported, &r.mtx[0], &r.mtx[1],
                       &r.mtx[2], &r.mtx[3], &r.mtx[4], &r.mtx[5], &r.dx, &r.nx, &r.dy, &r.ny})
            *f = values[k++];
    };
    fill(flp_mc);
    fill(geo_mc);
    ASSERT_EQ(floorplan.put(FLP_MC), 0);
    ASSERT_EQ(layout.put(GEO_MC), 0);
    EXPECT_EQ(floorplan.bytes(), layout.bytes());
    // With nx = 0, the put stores a zero step in flp_mc itself, not the 10 it was given.
    EXPECT_EQ(flp_mc.dx, 0);  // no repetition: the step is cleared in the record

    flp_mc = {};
    floorplan.rewind();
    ASSERT_EQ(floorplan.get(FLP_MC), 17);
    EXPECT_STREQ(flp_mc.inst_name, "i1");
    EXPECT_STREQ(flp_mc.cell_name, "sub");
    EXPECT_EQ(flp_mc.bxl, -3);
    EXPECT_EQ(flp_mc.mtx[4], 1);
    EXPECT_EQ(flp_mc.mtx[5], 9);
    EXPECT_EQ(flp_mc.dy, 0);
    EXPECT_EQ(flp_mc.ny, 2);
    EXPECT_EQ(floorplan.get(FLP_MC), 0);
}

TEST_F(FloorplanFormats, NestedItemsWithSwappedCoefficients) {
    ts::MemStream s;
    flp_fmt203.name[0] = '\0';
    for (int i = 0; i < 6; ++i) flp_fmt203.m[i] = i + 1;
    ASSERT_EQ(s.put(FLP_FMT203), 0);
    // Coefficients stored in the order 1, 3, 2, 4, 5, 6; no items.
    EXPECT_EQ(s.bytes(), ts::bytes_of({0xE1, 0xE3, 0xE2, 0xE4, 0xE5, 0xE6, 0xEF}));

    std::vector<struct flp_subitem> subs(2);
    std::strcpy(subs[0].name, "s0");
    subs[0].ival3 = 3;
    std::strcpy(subs[1].name2, "t1");
    subs[1].ival = -1;
    std::vector<struct flp_item> items(2);
    std::strcpy(items[0].name, "first");
    items[0].attribute = const_cast<char *>("a0");
    items[0].nsub = 2;
    items[0].subs = subs.data();
    std::strcpy(items[1].name, "second");
    std::strcpy(flp_fmt203.name, "h");
    flp_fmt203.nitems = 2;
    flp_fmt203.items = items.data();
    ASSERT_EQ(s.put(FLP_FMT203), 0);
    const std::string both = s.bytes();
    flp_fmt203 = {};
    s.rewind();

    // The coefficients come back in their own order 1 to 6, and an empty item list reads as a null
    // items pointer.
    ASSERT_EQ(s.get(FLP_FMT203), 8);
    EXPECT_EQ(std::vector<int>(flp_fmt203.m, flp_fmt203.m + 6),
              (std::vector<int>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(flp_fmt203.items, nullptr);
    ASSERT_EQ(s.get(FLP_FMT203), 3);  // head, item, sub-item, sub-item, item
    ASSERT_EQ(flp_fmt203.nitems, 2);
    EXPECT_STREQ(flp_fmt203.items[0].attribute, "a0");
    ASSERT_EQ(flp_fmt203.items[0].nsub, 2);
    EXPECT_STREQ(flp_fmt203.items[0].subs[0].name, "s0");
    EXPECT_EQ(flp_fmt203.items[0].subs[0].ival3, 3);
    EXPECT_STREQ(flp_fmt203.items[0].subs[1].name2, "t1");
    EXPECT_EQ(flp_fmt203.items[0].subs[1].ival, -1);
    EXPECT_STREQ(flp_fmt203.items[1].name, "second");
    // The second item has nsub 0, so its subs pointer is null.
    EXPECT_EQ(flp_fmt203.items[1].subs, nullptr);
    free_items(flp_fmt203);

    // A record without items after one with items: items is NULL, never the
    // earlier read's array.
    s.load(both.substr(7) + both.substr(0, 7));
    // The record without items is 7 bytes long, as the golden bytes show, so substr(7) is the
    // record with items, placed first here.
    ASSERT_EQ(s.get(FLP_FMT203), 3);
    // A copy is kept because the next read reassigns flp_fmt203.items; the copy is freed once that
    // read has been checked.
    struct flp_fmt203 first = flp_fmt203;
    ASSERT_EQ(s.get(FLP_FMT203), 8);
    EXPECT_EQ(flp_fmt203.items, nullptr);
    free_items(first);
}

TEST_F(FloorplanFormats, StreamEndingBetweenItemsIsTheEnd) {
    ts::MemStream s;
    std::vector<struct flp_item> items(2);
    flp_fmt203.nitems = 2;
    flp_fmt203.items = items.data();
    ASSERT_EQ(s.put(FLP_FMT203), 0);
    const std::string all = s.bytes();
    flp_fmt203 = {};
    // The head and the first item (the item records of empty items are one
    // byte each).
    s.load(all.substr(0, all.size() - 1));
    // A cut inside the item list reads as the end of the stream: 0, with no hook.
    EXPECT_EQ(s.get(FLP_FMT203), 0);
    EXPECT_TRUE(ts::hook_calls().empty());
}

TEST_F(FloorplanFormats, RepeatedBoxDerivesItsBoundingBox) {
    ts::MemStream s;
    std::strcpy(flp_fmt202.name, "r");
    flp_fmt202.attribute = const_cast<char *>("note");
    flp_fmt202.ival = 4;
    flp_fmt202.xl = 0, flp_fmt202.xr = 10, flp_fmt202.yb = 1, flp_fmt202.yt = 2;
    flp_fmt202.dx = -20, flp_fmt202.nx = 2, flp_fmt202.dy = 9, flp_fmt202.ny = 0;
    ASSERT_EQ(s.put(FLP_FMT202), 0);
    // ny is 0, so the put clears dy in the record itself.
    EXPECT_EQ(flp_fmt202.dy, 0);
    flp_fmt202 = {};
    s.rewind();
    ASSERT_EQ(s.get(FLP_FMT202), 11);
    EXPECT_STREQ(flp_fmt202.attribute, "note");
    EXPECT_EQ(flp_fmt202.ival, 4);
    EXPECT_EQ(flp_fmt202.dy, 0);
    // Traced from these values, the x side of the box is xl plus nx times dx, 0 + 2 × -20 = -40.
    // bxr stays at xr = 10 because the step is negative, and with ny = 0 the y sides stay 1 and 2.
    EXPECT_EQ(flp_fmt202.bxl, -40);
    EXPECT_EQ(flp_fmt202.bxr, 10);
    EXPECT_EQ(flp_fmt202.byb, 1);
    EXPECT_EQ(flp_fmt202.byt, 2);

    flp_fmt201 = {7, 0, -7, 1};
    ASSERT_EQ(s.put(FLP_FMT201), 0);
    flp_fmt201 = {};
    s.rewind();
    // Freed before re-reading the same record, whose read hands out a new attribute.
    std::free(flp_fmt202.attribute);
    flp_fmt202.attribute = nullptr;
    ASSERT_EQ(s.get(FLP_FMT202), 11);
    // The stream now holds the 202 record, read again above, and then this 201 record.
    ASSERT_EQ(s.get(FLP_FMT201), 4);
    EXPECT_EQ(flp_fmt201.w1, 7);
    EXPECT_EQ(flp_fmt201.w3, -7);
}

TEST_F(FloorplanFormats, RepeatedBoxDerivesTheSameBoundingBoxAsALayoutBox) {
    // The 32-bit arithmetic of the stored values: a product of copies and
    // step that wraps decides the side as a wrapped value.
    const struct {
        int xl, xr, yb, yt, dx, nx, dy, ny;
    } cases[] = {
        {0, 10, 1, 2, -20, 2, 9, 0},
        {0, 10, 0, 5, 3, 4, -2, 3},
        {0, 10, 0, 5, 1 << 30, 2, -(1 << 30), 3},
        {-7, 7, -7, 7, 2147483647, 2147483647, -2147483647, 5},
    };
    // Each case is written once as a floorplan box and once as a layout box, and the derived boxes
    // must match. In the third case 2 × 2^30 does not fit in 32 bits.
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.dx << " " << c.nx << " " << c.dy << " " << c.ny);
        ts::MemStream floorplan, layout;
        flp_fmt202 = {};
        flp_fmt202.xl = c.xl, flp_fmt202.xr = c.xr, flp_fmt202.yb = c.yb, flp_fmt202.yt = c.yt;
        flp_fmt202.dx = c.dx, flp_fmt202.nx = c.nx, flp_fmt202.dy = c.dy, flp_fmt202.ny = c.ny;
        // The layout box carries the same corners, steps and counts as the floorplan one.
        geo_box = {1, c.xl, c.xr, c.yb, c.yt, 0, 0, 0, 0, c.dx, c.nx, c.dy, c.ny};
        ASSERT_EQ(floorplan.put(FLP_FMT202), 0);
        ASSERT_EQ(layout.put(GEO_BOX), 0);
        flp_fmt202 = {};
        geo_box = {};
        floorplan.rewind();
        layout.rewind();
        ASSERT_EQ(floorplan.get(FLP_FMT202), 11);
        ASSERT_EQ(layout.get(GEO_BOX), 9);
        EXPECT_EQ(flp_fmt202.bxl, geo_box.bxl);
        EXPECT_EQ(flp_fmt202.bxr, geo_box.bxr);
        EXPECT_EQ(flp_fmt202.byb, geo_box.byb);
        EXPECT_EQ(flp_fmt202.byt, geo_box.byt);
        std::free(flp_fmt202.attribute);
        flp_fmt202.attribute = nullptr;
    }
}

TEST_F(FloorplanFormats, NumbersWithoutAFormatAreRefused) {
    ts::MemStream s;
    // Both directions refuse an unknown number, and each hook text names its function.
    EXPECT_EQ(s.get(204), -1);
    EXPECT_EQ(dmerrno, DM_ERR_BADFORMAT);
    EXPECT_EQ(s.put(299), -1);
    EXPECT_EQ(ts::hook_calls(), (std::vector<std::string>{"dmGetDesignData", "dmPutDesignData"}));
}

}  // namespace
