// Tree removal: a cell directory with nested directories, files and links
// (links are removed, never followed), a cell that is a plain file, the
// contents of a directory, and the failures with their reports. Cell
// removal: its gates in order, the rewritten list, a failed list write.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "dmfixture.h"
#include "dmint.h"

namespace {

// Each test opens the project first. outside_ holds link targets beside the project that must
// survive every removal.
class TreeRemoval : public DmTest {
protected:
    void SetUp() override {
        DmTest::SetUp();
        key_ = open_project();
    }
    // A cell directory holding nested directories, files and links to a
    // directory and a file outside it, and a dangling link.
    std::string make_tree(const std::string &cell) {
        const std::string dir = project_ / ("layout/" + cell);
        ts::make_dirs(dir + "/a/b/c");
        ts::make_dirs(dir + "/empty");
        ts::write_file(dir + "/box", "1");
        ts::write_file(dir + "/a/b/c/deep", "2");
        ts::make_dirs(outside_ + "/kept");
        ts::write_file(outside_ + "/kept/file", "3");
        ts::write_file(outside_ + "/single", "4");
        // Links to a directory and a file outside the cell: if removal followed them, the files
        // checked by expect_outside_kept would go.
        symlink((outside_ + "/kept").c_str(), (dir + "/dirlink").c_str());
        symlink((outside_ + "/kept").c_str(), (dir + "/a/b/dirlink").c_str());
        symlink((outside_ + "/single").c_str(), (dir + "/filelink").c_str());
        // A link whose target does not exist, which removal must unlink without stat failing on
        // it.
        symlink((dir + "/nowhere").c_str(), (dir + "/dangling").c_str());
        return dir;
    }
    void expect_outside_kept() const {
        EXPECT_EQ(ts::read_file(outside_ + "/kept/file"), "3");
        EXPECT_EQ(ts::read_file(outside_ + "/single"), "4");
    }
    DmProjectKey *key_ = nullptr;
    std::string outside_ = tmp_ / "outside";
};

// _dmRmCellDir removes only the cell's tree and leaves celllist untouched.
TEST_F(TreeRemoval, CellTreeGoesAndLinkTargetsStay) {
    const std::string dir = make_tree("c");
    EXPECT_EQ(_dmRmCellDir(key_, "c", "layout"), 0);
    EXPECT_FALSE(ts::exists(dir));
    EXPECT_TRUE(ts::exists(project_ / "layout/celllist"));
    expect_outside_kept();
    EXPECT_TRUE(hooks().empty());
}

TEST_F(TreeRemoval, CellThatIsAFileOrALinkIsUnlinked) {
    ts::write_file(project_ / "layout/plain", "x");
    EXPECT_EQ(_dmRmCellDir(key_, "plain", "layout"), 0);
    EXPECT_FALSE(ts::exists(project_ / "layout/plain"));
    // make_tree is called here only to create the outside targets for the link that follows.
    make_tree("c");
    symlink((outside_ + "/kept").c_str(), (project_ / "layout/linked").c_str());
    EXPECT_EQ(_dmRmCellDir(key_, "linked", "layout"), 0);
    EXPECT_FALSE(ts::exists(project_ / "layout/linked"));
    expect_outside_kept();
}

TEST_F(TreeRemoval, ContentsGoAndTheDirectoryStays) {
    const std::string dir = make_tree("c");
    EXPECT_EQ(_dmRmDirContents(key_, dir.c_str()), 0);
    EXPECT_TRUE(ts::exists(dir));
    struct stat st;
    ASSERT_EQ(lstat(dir.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // On filesystems that count directory links, 2 means only the directory's own entry and its
    // "." remain, and any subdirectory left would raise it.
    EXPECT_EQ(st.st_nlink, 2u);  // no subdirectory left
    expect_outside_kept();
    // With the contents gone, _dmRmDir removes the directory itself.
    EXPECT_EQ(_dmRmDir(key_, dir.c_str()), 0);
    EXPECT_FALSE(ts::exists(dir));
}

// Each failure returns -1, sets DM_ERR_SYSCALL and sends exactly one hook text naming the failing
// step and the path.
TEST_F(TreeRemoval, FailuresReportThePath) {
    const std::string layout = key_->projpath + std::string("/layout");
    ts::write_file(layout + "/file", "");
    ts::make_dirs(layout + "/d/sub");
    ts::write_file(layout + "/d/sub/f", "");
    struct Case {
        const char *name;
        std::function<int()> call;
        std::string hook;
    };
    const std::vector<Case> cases = {
        {"missing cell", [&] { return _dmRmCellDir(key_, "missing", "layout"); },
         "_dmRmCell: stat: " + layout + "/missing"},
        {"contents of a file", [&] { return _dmRmDirContents(key_, (layout + "/file").c_str()); },
         "_dmRmDir: stat: " + layout + "/file"},
        {"directory that cannot be removed itself",
         [&] { return _dmRmDir(key_, (layout + "/d/.").c_str()); },
         "_dmRmDir: rmdir: " + layout + "/d/."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ts::clear_hook_calls();
        dmerrno = 0;
        EXPECT_EQ(c.call(), -1);
        EXPECT_EQ(dmerrno, DM_ERR_SYSCALL);
        EXPECT_EQ(hooks(), std::vector<std::string>{c.hook});
    }
    // The contents under d go before the rmdir of d itself fails.
    EXPECT_FALSE(ts::exists(layout + "/d/sub"));  // removed before the failing rmdir
}

// Removing top is expected to leave "leaf\nother\nleaf\n", so the list set up here reads top,
// leaf, other, leaf. old_list_ keeps it so the tests can check a refused removal left it whole.
class CellRemoval : public DmTest {
protected:
    // top calls leaf; other stands alone. The list holds leaf twice.
    void SetUp() override {
        DmTest::SetUp();
        put_cell("top", {"leaf"});
        put_cell("leaf", {});
        put_cell("other", {});
        ts::append_file(list_path(), "leaf\n");
        old_list_ = ts::read_file(list_path());
        ts::clear_hook_calls();
        dmerrno = 0;
    }
    // Writes the cell's mc file with one instance per callee, which is what the root test reads to
    // find callers.
    void put_cell(const std::string &name, const std::vector<std::string> &callees) {
        ts::CellWriter w(project_.path(), "layout", name);
        w.open("mc");
        for (const std::string &c : callees) w.put(ts::mc("i", c, {1, 0, 0, 0, 1, 0}, {0, 1, 0, 1}));
        w.finish();
    }
    std::string list_path() const { return project_ / "layout/celllist"; }
    // The names in the view directory, sorted: no temporary left behind.
    std::vector<std::string> view_entries() const {
        std::vector<std::string> names;
        for (const auto &e : std::filesystem::directory_iterator(project_ / "layout"))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string old_list_;
};

// Limits the size of files written while it lives; a write beyond the limit
// fails with EFBIG instead of raising SIGXFSZ.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        // SIGXFSZ is ignored before the limit drops, so a write past the limit fails with EFBIG
        // rather than killing the test process.
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim = saved_;
        lim.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lim);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, old_handler_);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    struct rlimit saved_;
    void (*old_handler_)(int);
};

TEST_F(CellRemoval, GatesAreCheckedInOrder) {
    // Each case breaks its own gate and every later one it can, so the
    // expected report is also the first in the order.
    enum List { Kept, Missing, TooLong, Unreadable };
    // The project mode, the state of the list, and the expected dmerrno and hook text for one
    // case.
    struct Case {
        const char *name;
        bool bad_key;
        const char *cell;
        const char *view;
        bool checked_out;
        const char *status;
        int mode;
        List list;
        int err;
        std::string hook;
    };
    const std::string list = list_path();
    const int ro = DM_PROJ_READ, rw = DM_PROJ_READ | DM_PROJ_WRITE;
    // "current" is refused as a status, while the other statuses pass that gate. A read-only
    // project is refused only after the status check. The root test opens the mc of the listed
    // cells.
    const std::vector<Case> cases = {
        {"bad handle", true, "leaf", "layout", true, "current", ro, Missing, DM_ERR_BADKEY,
         "_dmRmCell: project key"},
        {"bad view", false, "leaf", "nowhere", false, "current", ro, Missing, DM_ERR_BADVIEW,
         "nowhere"},
        {"absent cell", false, "ghost", "layout", false, "current", ro, Missing, DM_ERR_NOCELL,
         "_dmRmCell: ghost"},
        {"checked out", false, "leaf", "layout", true, "current", ro, Missing, DM_ERR_CHECKEDOUT,
         "_dmRmCell: leaf"},
        {"version status", false, "leaf", "layout", false, "current", ro, Missing, DM_ERR_BADARG,
         "_dmRmCell: current"},
        {"read-only project", false, "leaf", "layout", false, "actual", ro, Missing, DM_ERR_BADMODE,
         "_dmRmCell"},
        {"no cell list", false, "leaf", "layout", false, "backup", rw, Missing, DM_ERR_NOCELLLIST,
         "_dmRmCell: " + list},
        {"too many cells", false, "leaf", "layout", false, "derived", rw, TooLong, DM_ERR_NOCORE,
         "_dmRmCell: too many cells in celllist"},
        {"root test fails", false, "top", "layout", false, "working", rw, Unreadable,
         DM_ERR_OPENFILE, "_dmCellIsRoot: " + (project_ / "layout/nomc/mc")},
        {"called by another cell", false, "leaf", "layout", false, "working", rw, Kept,
         DM_ERR_NOTROOT, "_dmRmCell: leaf"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string content = old_list_;
        // Appending DM_MAXCELLS names puts the list past its limit.
        if (c.list == TooLong) {
            content = old_list_;
            for (int i = 0; i < DM_MAXCELLS; ++i) content += "x\n";
        }
        // nomc has no mc file, and it is listed first so the root test fails on it before reaching
        // any other cell.
        if (c.list == Unreadable) content = "nomc\n" + old_list_;
        if (c.list == Missing)
            unlink(list.c_str());
        else
            ts::write_file(list, content);
        DmProjectKey *key = open_project(c.mode);
        DmCellKey *co = nullptr;
        if (c.checked_out) {
            char leaf[] = "leaf";
            co = dmCheckOut(key, leaf, DM_ACTUAL, 0, "layout", DM_CO_READONLY);
            ASSERT_NE(co, nullptr);
        }
        // A zeroed key that the library never opened, to fail the handle check.
        DmProjectKey bogus{};
        ts::clear_hook_calls();
        dmerrno = 0;
        // dmRemoveCell takes a writable char pointer, so the name is copied first.
        std::string cell = c.cell;
        EXPECT_EQ(dmRemoveCell(c.bad_key ? &bogus : key, cell.data(), c.status, 0, c.view), -1);
        EXPECT_EQ(dmerrno, c.err);
        EXPECT_EQ(hooks(), std::vector<std::string>{c.hook});
        // No refused removal may touch either cell or rewrite a list that exists.
        EXPECT_TRUE(ts::exists(project_ / "layout/leaf/mc"));
        EXPECT_TRUE(ts::exists(project_ / "layout/top/mc"));
        if (c.list != Missing) {
            EXPECT_EQ(ts::read_file(list), content);
        }
        // The checkout and project are closed so the next case opens a fresh key.
        if (co) dmCheckIn(co, DM_COMPLETE);
        dmCloseProject(key, DM_COMPLETE);
    }
}

// Only the removed cell's name leaves the list, and the other names keep their order.
TEST_F(CellRemoval, ListLosesTheFirstNameAndTheCellDirectoryGoes) {
    DmProjectKey *key = open_project();
    char top[] = "top";
    EXPECT_EQ(dmRemoveCell(key, top, DM_WORKING, 0, "layout"), 0);
    EXPECT_EQ(ts::read_file(list_path()), "leaf\nother\nleaf\n");
    EXPECT_FALSE(ts::exists(project_ / "layout/top"));
    // Forced: a called cell goes, and only its first name of two.
    char leaf[] = "leaf";
    // Names separated by spaces or tabs come back one per line in the rewritten list.
    ts::write_file(list_path(), "top leaf\tother\nleaf\n");
    // The last argument of 1 forces removal of a cell that top still calls. Only the first "leaf"
    // of the two goes from the list.
    EXPECT_EQ(_dmRmCell(key, leaf, DM_ACTUAL, 0, "layout", 1), 0);
    EXPECT_EQ(ts::read_file(list_path()), "top\nother\nleaf\n");
    EXPECT_FALSE(ts::exists(project_ / "layout/leaf"));
    EXPECT_TRUE(ts::exists(project_ / "layout/other/mc"));
    EXPECT_TRUE(hooks().empty());
    // No temporary file is left beside the rewritten list.
    EXPECT_EQ(view_entries(), (std::vector<std::string>{"celllist", "other"}));
}

// The old list is 20 bytes and the new one 16. With files limited to 8 bytes, the write fails, and
// the list and the cell directory must both remain as they were.
TEST_F(CellRemoval, ListThatCannotBeWrittenStaysWholeAndTheCellStays) {
    DmProjectKey *key = open_project();
    {
        // Files may grow to 8 bytes: the new list of 16 cannot be written.
        FileSizeLimit limit(8);
        char top[] = "top";
        EXPECT_EQ(dmRemoveCell(key, top, DM_WORKING, 0, "layout"), -1);
    }
    // dmerrno and the hooks are checked after the limit is lifted, because a failing EXPECT writes
    // output.
    EXPECT_EQ(dmerrno, DM_ERR_OPENFILE);
    EXPECT_EQ(hooks(), std::vector<std::string>{"_dmRmCell: " + list_path()});
    EXPECT_EQ(ts::read_file(list_path()), old_list_);
    EXPECT_EQ(view_entries(), (std::vector<std::string>{"celllist", "leaf", "other", "top"}));
    EXPECT_TRUE(ts::exists(project_ / "layout/top/mc"));
}

}  // namespace
