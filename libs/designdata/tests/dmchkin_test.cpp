// Check-in of cells: the cell list entry of a created cell, whole or not at
// all, removal of a created cell at quit, the streams closed with the
// check-in's mode, the refusals that keep key and streams, and the fatal
// cell-list failure.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>

#include <csignal>
#include <string>
#include <vector>

#include "dmfixture.h"
#include "dmint.h"

namespace {

class CheckIn : public DmTest {
protected:
    DmCellKey *check_out(DmProjectKey *key, const char *cell, int mode) {
        std::snprintf(name_, sizeof name_, "%s", cell);
        return dmCheckOut(key, name_, DM_WORKING, 0, "layout", mode);
    }
    std::string celllist() const { return ts::read_file(project_ / "layout/celllist"); }
    char name_[64];
};

TEST_F(CheckIn, CreatedCellEntersTheCellListOnce) {
    project_.add_cell("layout", "old");
    DmProjectKey *key = open_project();
    DmCellKey *cell = check_out(key, "new", DM_CO_UPDATE);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(dmCheckIn(cell, DM_CONTINUE), 0);
    EXPECT_EQ(cell->mode, DM_CO_UPDATE);  // the created mark is gone
    EXPECT_EQ(dmCheckIn(cell, DM_CONTINUE), 0);
    EXPECT_EQ(dmCheckIn(cell, DM_COMPLETE), 0);
    EXPECT_EQ(celllist(), "old\nnew\n");
}

TEST_F(CheckIn, ModesOfCreatedAndExistingCells) {
    const struct {
        bool created;
        int mode;
        bool kept;
        const char *celllist;
    } cases[] = {
        {true, DM_COMPLETE, true, "have\nnew\n"},
        {true, DM_QUIT, false, "have\n"},
        {false, DM_COMPLETE, true, "have\n"},
        {false, DM_QUIT, true, "have\n"},
    };
    project_.add_cell("layout", "have");
    DmProjectKey *key = open_project();
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.created) + " " + std::to_string(c.mode));
        const char *name = c.created ? "new" : "have";
        DmCellKey *cell = check_out(key, name, c.created ? DM_CO_UPDATE : DM_CO_ATTACH);
        ASSERT_NE(cell, nullptr);
        ts::make_dirs(project_ / (std::string("layout/") + name + "/sub"));
        project_.write_stream("layout", name, "sub/file", "data");
        EXPECT_EQ(dmCheckIn(cell, c.mode), 0);
        EXPECT_EQ(ts::exists(project_ / (std::string("layout/") + name)), c.kept);
        EXPECT_EQ(celllist(), c.celllist);
        EXPECT_EQ(dmCheckIn(cell, c.mode), -1);  // released
        EXPECT_EQ(dmerrno, DM_ERR_BADKEY);
        ts::write_file(project_ / "layout/celllist", "have\n");
        ts::remove_tree(project_ / "layout/new");
    }
    EXPECT_EQ(hooks(), std::vector<std::string>(4, "dmCheckIn"));
}

TEST_F(CheckIn, QuitEmptiesTheStreamsOpenedForWriting) {
    for (const char *s : {"w", "a", "rplus", "r"}) project_.write_stream("layout", "have", s, "old");
    DmProjectKey *key = open_project();
    DmCellKey *cell = check_out(key, "have", DM_CO_ATTACH);
    ASSERT_NE(cell, nullptr);
    DmStreamKey *w = dmOpenStream(cell, "w", "w");
    DmStreamKey *a = dmOpenStream(cell, "a", "a");
    DmStreamKey *rplus = dmOpenStream(cell, "rplus", "r+");
    ASSERT_NE(dmOpenStream(cell, "r", "r"), nullptr);
    for (DmStreamKey *s : {w, a, rplus}) dmPrintf(s, "X");
    EXPECT_EQ(dmCheckIn(cell, DM_QUIT), 0);
    EXPECT_EQ(project_.read_stream("layout", "have", "w"), "");
    EXPECT_EQ(project_.read_stream("layout", "have", "a"), "");
    EXPECT_EQ(project_.read_stream("layout", "have", "rplus"), "Xld");
    EXPECT_EQ(project_.read_stream("layout", "have", "r"), "old");
}

TEST_F(CheckIn, BadModeFailsEachCloseAndKeepsKeyAndStreams) {
    DmProjectKey *key = open_project();
    DmCellKey *cell = check_out(key, "new", DM_CO_UPDATE);
    ASSERT_NE(cell, nullptr);
    DmStreamKey *one = dmOpenStream(cell, "one", "w");
    DmStreamKey *two = dmOpenStream(cell, "two", "w");
    ASSERT_NE(two, nullptr);
    for (int mode : {3, -1}) {
        ts::clear_hook_calls();
        EXPECT_EQ(dmCheckIn(cell, mode), -1);
        EXPECT_EQ(dmerrno, DM_ERR_BADARG);
        EXPECT_EQ(hooks(), (std::vector<std::string>{"dmCloseStream", "dmCloseStream", "dmCheckIn"}));
    }
    EXPECT_EQ(dmPrintf(one, "1"), 1);
    EXPECT_EQ(dmPrintf(two, "2"), 1);
    EXPECT_EQ(dmCheckIn(cell, DM_COMPLETE), 0);
    EXPECT_EQ(project_.read_stream("layout", "new", "two"), "2");
    EXPECT_EQ(celllist(), "new\n");

    ts::clear_hook_calls();
    DmCellKey stranger{};
    EXPECT_EQ(dmCheckIn(&stranger, DM_COMPLETE), -1);
    EXPECT_EQ(dmerrno, DM_ERR_BADKEY);
    EXPECT_EQ(hooks(), std::vector<std::string>{"dmCheckIn"});
}

TEST_F(CheckIn, CellOfAClosedProjectIsReleasedWithoutTouchingIt) {
    DmProjectKey *key = open_project();
    DmCellKey *cell = check_out(key, "new", DM_CO_UPDATE);
    ASSERT_NE(cell, nullptr);
    DmStreamKey *s = dmOpenStream(cell, "box", "w");
    dmPrintf(s, "data");
    ASSERT_EQ(dmCloseProject(key, DM_COMPLETE), 0);
    EXPECT_EQ(dmCheckIn(cell, DM_QUIT), -1);
    EXPECT_EQ(dmerrno, DM_ERR_BADKEY);
    EXPECT_EQ(hooks(), std::vector<std::string>{"dmCheckIn"});
    EXPECT_EQ(project_.read_stream("layout", "new", "box"), "data");
    EXPECT_EQ(dmCheckIn(cell, DM_QUIT), -1);  // released
}

// Closing a project releases the keys of its cells still checked out, in
// the table and by address, without checking them in. A key left behind
// takes a project opened later at the released handle's address (where
// the allocator tends to put it) for its own: the cell of that name there
// counts as checked out, and the stale key's check-in, or dmQuit's,
// removes it as a cell that the key created.
TEST_F(CheckIn, ClosedProjectsKeysGoWithItAndTouchNoOtherProject) {
    ts::Project first(tmp_ / "first"), q0(tmp_ / "q0");
    q0.add_cell("layout", "c");
    q0.write_stream("layout", "c", "box", "q0 data");
    const struct {
        int close_mode;
        bool check_in_stale;  // or leave it to dmQuit
    } cases[] = {{DM_COMPLETE, false}, {DM_QUIT, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.close_mode);
        dmInit("dmtest");
        ts::clear_hook_calls();
        DmProjectKey *key = dmOpenProject(first.path().c_str(), DM_PROJ_READ | DM_PROJ_WRITE);
        ASSERT_NE(key, nullptr);
        DmCellKey *stale = check_out(key, "c", DM_CO_UPDATE);
        ASSERT_NE(stale, nullptr);
        dmPrintf(dmOpenStream(stale, "box", "w"), "first data");
        const std::string q0_path = q0.path();
        // Nothing allocated in between, so that the next handle may take
        // the released one's place.
        const int closed = dmCloseProject(key, c.close_mode);
        DmProjectKey *other = dmOpenProject(q0_path.c_str(), DM_PROJ_READ | DM_PROJ_WRITE);
        EXPECT_EQ(closed, 0);
        ASSERT_NE(other, nullptr);
        EXPECT_EQ(_dmAnyCellOpen(), 0);
        // Neither checked in nor removed, its stream closed as written.
        EXPECT_EQ(first.read_stream("layout", "c", "box"), "first data");
        EXPECT_EQ(ts::read_file(first / "layout/celllist"), "");
        if (c.check_in_stale) {
            EXPECT_EQ(dmCheckIn(stale, DM_QUIT), -1);
            EXPECT_EQ(dmerrno, DM_ERR_BADKEY);
            EXPECT_EQ(hooks(), std::vector<std::string>{"dmCheckIn"});
        }
        EXPECT_NE(check_out(other, "c", DM_CO_UPDATE), nullptr) << dmerrno;
        dmQuit();
        ASSERT_TRUE(ts::exists(q0.stream_path("layout", "c", "box")));
        EXPECT_EQ(q0.read_stream("layout", "c", "box"), "q0 data");
        EXPECT_EQ(ts::read_file(q0 / "layout/celllist"), "c\n");
        EXPECT_EQ(first.read_stream("layout", "c", "box"), "first data");
        ts::remove_tree(first / "layout/c");
    }
}

TEST_F(CheckIn, UnwritableCellListEndsTheProcessAndQuitRemovesTheCell) {
    DmProjectKey *key = open_project();
    DmCellKey *cell = check_out(key, "new", DM_CO_UPDATE);
    ASSERT_NE(cell, nullptr);
    ts::remove_tree(project_ / "layout/celllist");
    ts::make_dirs(project_ / "layout/celllist");  // not a file to append to
    ts::ChildResult r = ts::run_in_child([&] { dmCheckIn(cell, DM_COMPLETE); });
    EXPECT_EQ(r.exit_code(), 2);
    EXPECT_EQ(r.err, "fatal error in function dmCheckIn: cannot update celllist for cell: new\n");
    EXPECT_FALSE(ts::exists(project_ / "layout/new"));
}

// A check-in whose list line the file-size limit cuts ends through the
// fatal path and takes the piece back: the list is as it was, and the next
// check-in's name stands on a line of its own. A list left ending in a
// piece of a line (a write an earlier build could not finish) is cut back
// to its last line end before the name is added.
TEST_F(CheckIn, CellListGetsWholeNamesOnly) {
    ts::write_file(project_ / "layout/celllist", "first\n");
    DmProjectKey *key = open_project();
    const ts::ChildResult r = ts::run_in_child([&] {
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {10, 10};
        setrlimit(RLIMIT_FSIZE, &limit);
        DmCellKey *cell = check_out(key, "longcellname", DM_CO_UPDATE);
        if (cell) dmCheckIn(cell, DM_COMPLETE);
    });
    EXPECT_EQ(r.exit_code(), 2);
    EXPECT_EQ(r.err, "fatal error in function dmCheckIn: cannot update celllist for cell: longcellname\n");
    EXPECT_EQ(celllist(), "first\n");
    DmCellKey *cell = check_out(key, "second", DM_CO_UPDATE);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(dmCheckIn(cell, DM_COMPLETE), 0);
    EXPECT_EQ(celllist(), "first\nsecond\n");

    ts::append_file(project_ / "layout/celllist", "lo");
    cell = check_out(key, "third", DM_CO_UPDATE);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(dmCheckIn(cell, DM_COMPLETE), 0);
    EXPECT_EQ(celllist(), "first\nsecond\nthird\n");
}

// A check-in of a created cell holds its view for the one line: while
// another run holds the view it waits, says so once with the tool's name,
// and adds the line once the view is free. SIGTERM, at its default, ends
// the waiting process with the list untouched.
TEST_F(CheckIn, CreatedCellWaitsForTheViewAnotherRunHolds) {
    DmProjectKey *key = open_project();
    const std::string view = project_ / "layout";
    const std::string waiting = "dmtest: waiting for another run on '" + std::string(key->projpath) + "/layout'\n";
    for (const bool released : {true, false}) {
        SCOPED_TRACE(released ? "released" : "terminated");
        _DmDescriptor holder(open(view.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_EQ(flock(holder.get(), LOCK_EX), 0);
        ts::StartedProgram child([&] {
            holder.reset(-1);  // the parent's lock lives on in its own copy
            DmCellKey *cell = check_out(key, released ? "freed" : "ended", DM_CO_UPDATE);
            if (!cell || dmCheckIn(cell, DM_COMPLETE) != 0) std::_Exit(3);
        });
        ASSERT_TRUE(child.wait_for(waiting));
        if (released)
            holder.reset(-1);
        else
            kill(child.pid(), SIGTERM);
        const ts::ChildResult r = child.finish();
        EXPECT_EQ(r.err, waiting);
        if (released) {
            EXPECT_EQ(r.exit_code(), 0);
        } else {
            EXPECT_EQ(r.signal(), SIGTERM);
        }
        EXPECT_EQ(celllist(), "freed\n");
    }
}

}  // namespace
