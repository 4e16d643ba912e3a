// End-to-end tests of the expander on projects and installations that try
// to make it write outside the project: a link in a cell in place of a
// stream it writes (to a file elsewhere, or dangling), and a mask name that
// climbs out of the cell directory. Each ends the run as a failed open or a
// bad mask table does; the test checks the link's target and the folder
// above the project.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "trovask_support.h"

namespace {

class TrovaskOutside : public tv::Expander {
protected:
    void SetUp() override {
        write({{{"top", {{0, 0, 10, 0, 10}, {1, 0, 5, 0, 5}}, {}, {}, "", false}}, {}});
    }
    // Everything in the folder above the project but the project itself:
    // each path with its file's bytes, its link's target or "dir".
    std::map<std::string, std::string> outside() const {
        std::map<std::string, std::string> seen;
        namespace fs = std::filesystem;
        for (auto it = fs::recursive_directory_iterator(tmp.path()); it != fs::recursive_directory_iterator(); ++it) {
            if (it->path() == fs::path(proj.path())) {
                it.disable_recursion_pending();
                continue;
            }
            const std::string path = it->path().string();
            if (it->is_symlink())
                seen[path] = "-> " + fs::read_symlink(it->path()).string();
            else if (it->is_directory())
                seen[path] = "dir";
            else
                seen[path] = ts::read_file(path);
        }
        return seen;
    }
    static bool is_link(const std::string &path) {
        struct stat st;
        return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    }
    const std::string elsewhere = tmp / "elsewhere";  // outside the project
};

TEST_F(TrovaskOutside, LinkInPlaceOfAWrittenFileIsAFailedOpenAndItsTargetStays) {
    struct Case {
        const char *what;
        std::string place;  // the link, in the project
        std::string to;
        int status;
        std::vector<std::string> err;
    };
    const std::string top = proj.stream_path("layout", "top", "");
    const auto failed_open = [](const std::string &stream) {
        return std::vector<std::string>{"trovask: dmOpenStream: " + stream + ": cannot open file",
                                        "trovask: error in vxl interface function",
                                        "cleaning up top (running scrovel)", "trovask: -- program aborted --"};
    };
    const std::vector<Case> cases = {
        {"mask stream linked to a file", top + "ps_bxx", elsewhere, 1, failed_open("ps_bxx")},
        {"mask stream a dangling link", top + "ps_bxx", tmp / "created", 1, failed_open("ps_bxx")},
        // The bounding box is read through the link; its windows are written
        // in place, which the link refuses.
        {"info linked to a file", top + "info", elsewhere, 1, failed_open("info3")},
        // The old exp_dat, link or not, goes at the start; the new one is a
        // file of the project.
        {"exp_dat linked to a file", proj / "exp_dat", elsewhere, 0, {}},
    };
    const std::string info = ts::read_file(top + "info");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ts::write_file(elsewhere, info);  // a valid info record, where one is read
        std::remove((tmp / "created").c_str());
        std::remove(c.place.c_str());
        ASSERT_EQ(symlink(c.to.c_str(), c.place.c_str()), 0);
        const auto before = outside();

        const ts::ChildResult r = run({"top"});
        EXPECT_EQ(r.exit_code(), c.status);
        EXPECT_EQ(err_lines(r), c.err);
        EXPECT_EQ(outside(), before);
        EXPECT_EQ(ts::read_file(elsewhere), info);
        EXPECT_FALSE(ts::exists(tmp / "created"));
        if (c.status == 0) {
            EXPECT_EQ(exp_dat(), "top\n");
            EXPECT_FALSE(is_link(c.place));
            EXPECT_EQ(boxes("ps_bxx"), (std::vector<tv::Rec>{{0, 5, 0, 5, 0}}));
        } else {
            EXPECT_EQ(exp_dat(), "(absent)");
            EXPECT_TRUE(is_link(c.place));
        }
        std::remove(c.place.c_str());
        ts::write_file(top + "info", info);
    }
}

TEST_F(TrovaskOutside, MaskNameThatClimbsOutOfTheCellIsABadMaskTable) {
    std::vector<ts::Mask> masks = ts::default_masks();
    masks.push_back({"../../../esc", 0});
    const std::string text = gen::maskdata_text(masks);
    gen::write_process(inst.path(), "testproc", masks);
    // The line of the mask, counted from 1.
    const std::string before_mask = text.substr(0, text.find("../../../esc"));
    const int line = 1 + static_cast<int>(std::count(before_mask.begin(), before_mask.end(), '\n'));
    char installation[PATH_MAX];
    ASSERT_NE(realpath(inst.path().c_str(), installation), nullptr);
    const auto before = outside();

    const ts::ChildResult r = run({"top"});
    EXPECT_EQ(r.exit_code(), 1);
    EXPECT_EQ(err_lines(r),
              (std::vector<std::string>{"error in file '" + std::string(installation) +
                                            "/share/lib/process/testproc/maskdata' at line " + std::to_string(line),
                                        "trovask: _dmGetProcess: process data read error",
                                        "trovask: error in vxl interface function", "trovask: -- program aborted --"}));
    // Three levels above the cell is the folder above the project.
    EXPECT_FALSE(ts::exists(tmp / "esc_bxx"));
    EXPECT_FALSE(ts::exists(tmp / "esc_nxx"));
    EXPECT_EQ(outside(), before);
    EXPECT_EQ(exp_dat(), "(absent)");
    EXPECT_TRUE(inst.scrovel_runs().empty());
}

}  // namespace
