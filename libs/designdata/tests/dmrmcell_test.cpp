// Tree removal: a cell directory with nested directories, files and links
// (links are removed, never followed), a cell that is a plain file, the
// contents of a directory, and the failures with their reports.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "dmfixture.h"
#include "dmint.h"

namespace {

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
        symlink((outside_ + "/kept").c_str(), (dir + "/dirlink").c_str());
        symlink((outside_ + "/kept").c_str(), (dir + "/a/b/dirlink").c_str());
        symlink((outside_ + "/single").c_str(), (dir + "/filelink").c_str());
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
    EXPECT_EQ(st.st_nlink, 2u);  // no subdirectory left
    expect_outside_kept();
    EXPECT_EQ(_dmRmDir(key_, dir.c_str()), 0);
    EXPECT_FALSE(ts::exists(dir));
}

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
    EXPECT_FALSE(ts::exists(layout + "/d/sub"));  // removed before the failing rmdir
}

}  // namespace
