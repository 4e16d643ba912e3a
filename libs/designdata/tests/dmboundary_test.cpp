// What the library writes stays inside the project: no file is written,
// truncated or appended through a symbolic link in its place (reading
// follows one, and a replaced file replaces the link itself).
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "dmfixture.h"
#include "dmint.h"

namespace {

class Boundary : public DmTest {
protected:
    void SetUp() override {
        DmTest::SetUp();
        project_.write_stream("layout", "c", "info", "info bytes");
        key_ = open_project();
        cell_ = check_out("c", DM_CO_ATTACH);
        ASSERT_NE(cell_, nullptr);
        ts::make_dirs(outside_);
        ts::write_file(target_, "outside\n");
    }
    DmCellKey *check_out(const std::string &cell, int mode) {
        name_ = cell;
        return dmCheckOut(key_, name_.data(), DM_WORKING, 0, "layout", mode);
    }
    // Puts a link at path in place of whatever was there.
    static void put_link(const std::string &path, const std::string &to) {
        std::remove(path.c_str());
        ASSERT_EQ(symlink(to.c_str(), path.c_str()), 0);
    }
    static bool is_link(const std::string &path) {
        struct stat st;
        return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    }
    std::string stream_path(const std::string &stream) const {
        return project_.stream_path("layout", "c", stream);
    }

    DmProjectKey *key_ = nullptr;
    DmCellKey *cell_ = nullptr;
    std::string name_;
    const std::string outside_ = tmp_ / "outside";
    const std::string target_ = outside_ + "/target";
    const std::string created_ = outside_ + "/created";  // where a dangling link points
};

TEST_F(Boundary, NoWriteGoesThroughALink) {
    // Each write is refused as a failed open with the system's reason
    // ELOOP in errno when the hook runs.
    auto refused_open = [this](const char *stream, const char *mode) {
        return [this, stream, mode] {
            errno = 0;
            const bool refused = !dmOpenStream(cell_, stream, mode) && dmerrno == DM_ERR_OPENFILE &&
                                 errno == ELOOP;
            return refused && hooks() == std::vector<std::string>{std::string("dmOpenStream: ") + stream};
        };
    };
    struct Case {
        const char *what;
        std::string place;  // where the link goes
        bool dangling;
        std::function<bool()> refused;
    };
    const std::vector<Case> cases = {
        {"stream written", stream_path("s"), false, refused_open("s", "w")},
        {"stream appended", stream_path("s"), false, refused_open("s", "a")},
        {"stream updated", stream_path("s"), false, refused_open("s", "r+")},
        {"stream written and read", stream_path("s"), false, refused_open("s", "w+")},
        {"stream appended and read", stream_path("s"), false, refused_open("s", "a+")},
        {"window rewritten in a linked info", stream_path("info"), false, refused_open("info3", "w")},
        {"stream written to a dangling link", stream_path("s"), true, refused_open("s", "w")},
        {"stream appended to a dangling link", stream_path("s"), true, refused_open("s", "a")},
        {"cell-status file opened for update", project_ / ".dmxdata", false,
         [this] {
             errno = 0;
             return !dmOpenXData(key_, "r+") && errno == ELOOP && hooks().empty();
         }},
        {"stream emptied at quit after a link took its place", stream_path("q"), false,
         [this] {
             std::remove(stream_path("q").c_str());
             DmStreamKey *s = dmOpenStream(cell_, "q", "w");
             put_link(stream_path("q"), target_);
             return s && dmCloseStream(s, DM_QUIT) == 0 && hooks().empty();
         }},
        {"cell list appended at check-in", project_ / "layout/celllist", false,
         [this] {
             DmCellKey *created = check_out("new", DM_CO_UPDATE);
             const ts::ChildResult r = ts::run_in_child([&] { dmCheckIn(created, DM_COMPLETE); });
             // The child's quit removed the cell; this key goes the same way.
             ts::make_dirs(project_ / "layout/new");
             dmCheckIn(created, DM_QUIT);
             return r.exit_code() == 2 &&
                    r.err == "fatal error in function dmCheckIn: cannot update celllist for cell: new\n";
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ts::clear_hook_calls();
        ts::write_file(target_, "outside\n");
        put_link(c.place, c.dangling ? created_ : target_);
        EXPECT_TRUE(c.refused());
        EXPECT_EQ(ts::read_file(target_), "outside\n");
        EXPECT_FALSE(ts::exists(created_));
        EXPECT_TRUE(is_link(c.place));
    }

    // Reading goes through the link.
    put_link(stream_path("s"), target_);
    DmStreamKey *s = dmOpenStream(cell_, "s", "r");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(std::fgetc(s->fp), 'o');
    EXPECT_EQ(dmCloseStream(s, DM_QUIT), 0);
    EXPECT_EQ(ts::read_file(target_), "outside\n");
}

TEST_F(Boundary, RewrittenCellListReplacesTheLinkNotItsTarget) {
    ts::make_dirs(project_ / "layout/old");
    project_.write_stream("layout", "c", "mc", "");  // c calls nothing
    ts::write_file(target_, "c\nold\n");
    put_link(project_ / "layout/celllist", target_);
    char cell[] = "old";
    EXPECT_EQ(dmRemoveCell(key_, cell, DM_WORKING, 0, "layout"), 0);
    EXPECT_FALSE(is_link(project_ / "layout/celllist"));
    EXPECT_EQ(ts::read_file(project_ / "layout/celllist"), "c\n");
    EXPECT_EQ(ts::read_file(target_), "c\nold\n");
    EXPECT_TRUE(hooks().empty());
}

}  // namespace
