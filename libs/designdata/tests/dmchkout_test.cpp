// Check-out of cells: the order of the refusals with their hook texts, the
// modes a key records, emptying with the overwrite mode, one key per cell,
// project handle and view, the existence tests, the table limit and the
// indexes beside the table.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "dmcellidx.h"
#include "dmfixture.h"
#include "dmint.h"

namespace {

class CheckOut : public DmTest {
protected:
    // Checks out a copy of cell (the library may cut it in place).
    DmCellKey *check_out(DmProjectKey *key, const std::string &cell, const char *status,
                         const char *view, int mode, int version = 0) {
        std::snprintf(name_, sizeof name_, "%s", cell.c_str());
        return dmCheckOut(key, name_, status, version, view, mode);
    }
    char name_[512];
};

TEST_F(CheckOut, RefusalsReportInOrder) {
    project_.add_cell("layout", "have");
    project_.add_cell("layout", "busy");
    ts::remove_tree(project_ / "floorplan");
    DmProjectKey *key = open_project();
    DmProjectKey stranger{};
    ASSERT_NE(check_out(key, "busy", DM_WORKING, "layout", DM_CO_ATTACH), nullptr);
    const std::string cut(32, 'n');
    const struct {
        DmProjectKey *key;
        std::string cell;
        const char *status, *view;
        int mode, err;
        std::string hook;
    } cases[] = {
        {&stranger, "have", DM_WORKING, "layout", DM_CO_ATTACH, DM_ERR_BADKEY, "project key"},
        {key, "a/b", DM_WORKING, "layout", DM_CO_ATTACH, DM_ERR_BADNAME, "a/b"},
        {key, "..", DM_WORKING, "layout", DM_CO_ATTACH, DM_ERR_BADNAME, ".."},
        {key, std::string(40, 'n'), DM_WORKING, "layout", DM_CO_ATTACH, DM_ERR_BADNAME, cut},
        {key, "have", DM_WORKING, "schematic", DM_CO_ATTACH, DM_ERR_BADVIEW, "schematic"},
        {key, "busy", DM_BACKUP, "layout", DM_CO_READONLY, DM_ERR_CHECKEDOUT, "busy"},
        {key, "have", "Working", "layout", DM_CO_ATTACH, DM_ERR_BADARG, "Working"},
        {key, "have", DM_WORKING, "layout", 0, DM_ERR_BADARG, "mode"},
        {key, "have", DM_WORKING, "layout", 3, DM_ERR_BADARG, "mode"},
        {key, "have", DM_WORKING, "layout", DM_CO_CREATED, DM_ERR_BADARG, "mode"},
        {key, "have", DM_ACTUAL, "layout", DM_CO_UPDATE, DM_ERR_BADARG, "mode"},
        {key, "have", DM_BACKUP, "layout", DM_CO_OVERWRITE, DM_ERR_BADARG, "mode"},
        {key, "none", DM_ACTUAL, "layout", DM_CO_READONLY, DM_ERR_NOCELL, "none"},
        {key, "none", DM_WORKING, "layout", DM_CO_ATTACH, DM_ERR_NOCELL, "none"},
        {key, "none", DM_WORKING, "floorplan", DM_CO_UPDATE, DM_ERR_SYSCALL, "dmCheckOut"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.cell + " " + c.status + " " + c.view + " " + std::to_string(c.mode));
        ts::clear_hook_calls();
        EXPECT_EQ(check_out(c.key, c.cell, c.status, c.view, c.mode), nullptr);
        EXPECT_EQ(dmerrno, c.err);
        EXPECT_EQ(hooks(), std::vector<std::string>{c.hook});
    }
    // The over-long name was cut in the caller's buffer.
    check_out(key, std::string(40, 'n'), DM_WORKING, "layout", DM_CO_ATTACH);
    EXPECT_EQ(std::string(name_), cut);
}

TEST_F(CheckOut, KeysRecordTheMappedModeAndCreation) {
    project_.add_cell("circuit", "have");
    DmProjectKey *key = open_project();
    const struct {
        const char *cell, *status;
        int mode, recorded;
    } cases[] = {
        {"have", DM_WORKING, DM_CO_UPDATE, DM_CO_UPDATE},
        {"have", DM_DERIVED, DM_CO_OVERWRITE, DM_CO_UPDATE},
        {"have", DM_ACTUAL, DM_CO_ATTACH, DM_CO_ATTACH},
        {"have", DM_BACKUP, DM_CO_READONLY, DM_CO_READONLY},
        {"new1", DM_WORKING, DM_CO_UPDATE, DM_CO_UPDATE | DM_CO_CREATED},
        {"new2", DM_DERIVED, DM_CO_OVERWRITE, DM_CO_UPDATE | DM_CO_CREATED},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.cell) + " " + std::to_string(c.mode));
        DmCellKey *cell = check_out(key, c.cell, c.status, "circuit", c.mode, 7);
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell->project, key);
        EXPECT_STREQ(cell->cell, c.cell);
        EXPECT_STREQ(cell->versionstatus, c.status);
        EXPECT_STREQ(cell->view, "circuit");
        EXPECT_EQ(cell->versionnumber, 7);
        EXPECT_EQ(cell->mode, c.recorded);
        EXPECT_EQ(cell->index, 0);
        EXPECT_TRUE(ts::exists(project_ / (std::string("circuit/") + c.cell)));
        EXPECT_EQ(dmCheckIn(cell, DM_COMPLETE), 0);
    }
    EXPECT_TRUE(hooks().empty());
}

TEST_F(CheckOut, OverwriteEmptiesAnExistingCellWithoutFollowingLinks) {
    project_.write_stream("layout", "have", "box", "data");
    ts::make_dirs(project_ / "layout/have/sub/deeper");
    project_.write_stream("layout", "have", "sub/deeper/file", "data");
    ts::make_dirs(tmp_ / "outside");
    ts::write_file(tmp_ / "outside/keep", "keep");
    ASSERT_EQ(symlink((tmp_ / "outside").c_str(), (project_ / "layout/have/link").c_str()), 0);
    DmProjectKey *key = open_project();

    DmCellKey *cell = check_out(key, "have", DM_WORKING, "layout", DM_CO_OVERWRITE);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->mode, DM_CO_UPDATE);  // emptied, not created
    EXPECT_TRUE(ts::exists(project_ / "layout/have"));
    for (const char *entry : {"box", "sub", "link"})
        EXPECT_FALSE(ts::exists(project_ / (std::string("layout/have/") + entry)));
    EXPECT_EQ(ts::read_file(tmp_ / "outside/keep"), "keep");
    EXPECT_EQ(dmCheckIn(cell, DM_COMPLETE), 0);
    EXPECT_EQ(ts::read_file(project_ / "layout/celllist"), "");
}

TEST_F(CheckOut, OneKeyPerCellProjectHandleAndView) {
    project_.add_cell("layout", "have");
    project_.add_cell("circuit", "have");
    ts::Project other(tmp_ / "other");
    other.add_cell("layout", "have");
    DmProjectKey *key = open_project();
    DmProjectKey *key2 = dmOpenProject(other.path().c_str(), DM_PROJ_READ);
    ASSERT_NE(key2, nullptr);

    ASSERT_NE(check_out(key, "have", DM_WORKING, "layout", DM_CO_ATTACH), nullptr);
    for (const char *status : {DM_WORKING, DM_ACTUAL, DM_BACKUP}) {
        EXPECT_EQ(check_out(key, "have", status, "layout", DM_CO_READONLY), nullptr);
        EXPECT_EQ(dmerrno, DM_ERR_CHECKEDOUT);
    }
    EXPECT_NE(check_out(key, "have", DM_ACTUAL, "circuit", DM_CO_READONLY), nullptr);
    EXPECT_NE(check_out(key2, "have", DM_ACTUAL, "layout", DM_CO_READONLY), nullptr);
}

// Every cell of two views is checked out, then checked in in a scrambled
// order, so that each release moves the last key into its place: after each
// step every cell still held, and only those, is found checked out, and
// every key held, and no released one, is valid.
TEST_F(CheckOut, HeldCellsAreFoundAndReleasedOnesNotAfterEveryCheckIn) {
    struct Held {
        std::string cell;
        const char *view;
        DmCellKey *key;
        bool held;
    };
    std::vector<Held> cells;
    for (int i = 0; i < 40; ++i)
        for (const char *view : {"layout", "circuit"}) {
            project_.add_cell(view, "c" + std::to_string(i));
            cells.push_back({"c" + std::to_string(i), view, nullptr, true});
        }
    DmProjectKey *key = open_project();
    for (Held &c : cells) {
        c.key = check_out(key, c.cell, DM_ACTUAL, c.view, DM_CO_READONLY);
        ASSERT_NE(c.key, nullptr) << c.cell << " " << c.view;
    }
    std::vector<std::size_t> order(cells.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    for (const std::size_t released : order) {
        ASSERT_EQ(dmCheckIn(cells[released].key, DM_COMPLETE), 0);
        cells[released].held = false;
        for (const Held &c : cells) {
            SCOPED_TRACE(c.cell + " " + c.view);
            EXPECT_EQ(_dmCellCheckedOut(key, c.cell.c_str(), c.view), c.held ? -1 : 0);
            EXPECT_EQ(_dmValidCellKey(c.key), c.held ? 0 : -1);
        }
    }
    // Released, a cell can be checked out again.
    EXPECT_NE(check_out(key, "c3", DM_ACTUAL, "circuit", DM_CO_READONLY), nullptr);
    EXPECT_EQ(_dmCellCheckedOut(key, "c3", "circuit"), -1);
    EXPECT_TRUE(hooks().empty());
}

// The index on its own, small enough that every probe collides and wraps
// around its end: after each of many random entries and removals it finds
// exactly the keys a walk through the keys entered finds.
TEST(CellIndex, FindsWhatAWalkFindsThroughCollisionsAndRemovals) {
    constexpr std::size_t slots = 8;
    _DmCellIndex<slots> index;
    // Seven keys, so that one slot always stays empty: four start their
    // probe at the last slot, two of them with hashes of their own, so that
    // runs wrap around the end and a slot is passed over for its hash.
    DmCellKey keys[slots - 1]{};
    const std::uint32_t hashes[slots - 1] = {7, 7, 15, 6, 0, 7 + 64, 3};
    std::vector<bool> entered(slots - 1, false);
    std::mt19937 random(33);
    for (int step = 0; step < 20000; ++step) {
        const std::size_t k = random() % (slots - 1);
        if (entered[k])
            index.remove(&keys[k], hashes[k]);
        else
            index.add(&keys[k], hashes[k]);
        entered[k] = !entered[k];
        for (std::size_t i = 0; i < slots - 1; ++i) {
            const DmCellKey *key = &keys[i];
            ASSERT_EQ(index.find(hashes[i], [key](const DmCellKey *c) { return c == key; }),
                      entered[i] ? key : nullptr)
                << "step " << step << ", key " << i;
        }
    }
    // A key that was never entered is passed over by the removal.
    DmCellKey stranger{};
    index.remove(&stranger, 7);
    for (std::size_t i = 0; i < slots - 1; ++i) {
        const DmCellKey *key = &keys[i];
        EXPECT_EQ(index.find(hashes[i], [key](const DmCellKey *c) { return c == key; }), entered[i] ? key : nullptr);
    }
}

TEST_F(CheckOut, ExistenceTestsStoreTheirAnswerWithoutTheHook) {
    project_.add_cell("layout", "have");
    ts::remove_tree(project_ / "floorplan");
    DmProjectKey *key = open_project();
    char have[] = "have", none[] = "none";
    const struct {
        std::function<int()> test;
        int result, err;
    } cases[] = {
        {[&] { return _dmExistCell(key, have, "layout"); }, 1, DM_ERR_CELLEXISTS},
        {[&] { return _dmExistCell(key, none, "layout"); }, 0, DM_ERR_NOCELL},
        {[&] { return _dmExistView(key, "circuit"); }, 1, DM_ERR_VIEWEXISTS},
        {[&] { return _dmExistView(key, "floorplan"); }, 0, DM_ERR_NOVIEW},
    };
    for (const auto &c : cases) {
        dmerrno = 0;
        EXPECT_EQ(c.test(), c.result);
        EXPECT_EQ(dmerrno, c.err);
    }
    EXPECT_TRUE(hooks().empty());
    EXPECT_EQ(_dmExistView(key, "plan"), -1);
    EXPECT_EQ(hooks(), std::vector<std::string>{"plan"});
}

TEST_F(CheckOut, The10241stCellEndsTheProcessAndQuitRemovesCreatedCells) {
    project_.add_cell("layout", "last");
    DmProjectKey *key = open_project();
    ts::ChildResult r = ts::run_in_child([&] {
        for (int i = 0; i < 10240; ++i)
            if (!check_out(key, "c" + std::to_string(i), DM_WORKING, "layout", DM_CO_UPDATE)) return;
        check_out(key, "last", DM_WORKING, "layout", DM_CO_ATTACH);
    });
    EXPECT_EQ(r.exit_code(), 2);
    EXPECT_EQ(r.err, "fatal error in function _dmMk_cellkey: too many open cells\n");
    // The fatal path checked every cell in with the quit mode.
    EXPECT_FALSE(ts::exists(project_ / "layout/c0"));
    EXPECT_FALSE(ts::exists(project_ / "layout/c10239"));
    EXPECT_TRUE(ts::exists(project_ / "layout/last"));
    EXPECT_EQ(ts::read_file(project_ / "layout/celllist"), "last\n");
}

}  // namespace
