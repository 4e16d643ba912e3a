// What the library writes stays inside the project: no file is written,
// truncated or appended through a symbolic link in its place (reading
// follows one, and a replaced file replaces the link itself), and every
// entry point that turns a name into a path component refuses a name that
// could climb out of its directory or break the path.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "dmfixture.h"
#include "dmint.h"

namespace {

// Each test starts with cell c checked out attached in a project, and with a directory outside_
// beside the project that holds target_ with the text "outside\n", the content every case checks
// afterwards.
class Boundary : public DmTest {
protected:
    void SetUp() override {
        DmTest::SetUp();
        // Cell c gets an info stream before check-out, so it exists as a cell and the case that
        // links info replaces a real file.
        project_.write_stream("layout", "c", "info", "info bytes");
        key_ = open_project();
        cell_ = check_out("c", DM_CO_ATTACH);
        ASSERT_NE(cell_, nullptr);
        ts::make_dirs(outside_);
        ts::write_file(target_, "outside\n");
    }
    // The name goes in as name_.data(), a writable buffer, because dmCheckOut takes a non-const
    // name; each call overwrites name_.
    DmCellKey *check_out(const std::string &cell, int mode) {
        name_ = cell;
        return dmCheckOut(key_, name_.data(), DM_WORKING, 0, "layout", mode);
    }
    // Puts a link at path in place of whatever was there.
    static void put_link(const std::string &path, const std::string &to) {
        // symlink fails with EEXIST when the path exists, so the old entry goes first; remove's
        // failure on an absent path is ignored.
        std::remove(path.c_str());
        ASSERT_EQ(symlink(to.c_str(), path.c_str()), 0);
    }
    // lstat and not stat, so the link itself is examined rather than its target; an absent path is
    // false.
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
    // outside_ is declared before target_ and created_, and both are built from it, so this member
    // order must stay.
    const std::string outside_ = tmp_ / "outside";
    const std::string target_ = outside_ + "/target";
    const std::string created_ = outside_ + "/created";  // where a dangling link points
};

TEST_F(Boundary, NoWriteGoesThroughALink) {
    // Each write is refused as a failed open with the system's reason
    // ELOOP in errno when the hook runs.
    auto refused_open = [this](const char *stream, const char *mode) {
        // errno is cleared so that ELOOP can only come from this open, and the hook list must name
        // this stream alone.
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
             // The project's .dmxdata is the link here, and its refusal is expected to report no
             // hook.
             errno = 0;
             return !dmOpenXData(key_, "r+") && errno == ELOOP && hooks().empty();
         }},
        {"stream emptied at quit after a link took its place", stream_path("q"), false,
         [this] {
             // The stream is first created as a real file by the open, and only then replaced by a
             // link, so DM_QUIT meets the link at close time; it still returns 0, and the loop's
             // later checks find target_ unchanged.
             std::remove(stream_path("q").c_str());
             DmStreamKey *s = dmOpenStream(cell_, "q", "w");
             put_link(stream_path("q"), target_);
             return s && dmCloseStream(s, DM_QUIT) == 0 && hooks().empty();
         }},
        {"cell list appended at check-in", project_ / "layout/celllist", false,
         [this] {
             DmCellKey *created = check_out("new", DM_CO_UPDATE);
             // The check-in runs in a child so that its fatal error, exit code 2 with the celllist
             // message, ends only the child.
             const ts::ChildResult r = ts::run_in_child([&] { dmCheckIn(created, DM_COMPLETE); });
             // The child's quit removed the cell; this key goes the same way.
             ts::make_dirs(project_ / "layout/new");
             // Its result is ignored: only the child's exit code and message decide the case.
             dmCheckIn(created, DM_QUIT);
             return r.exit_code() == 2 &&
                    r.err == "fatal error in function dmCheckIn: cannot update celllist for cell: new\n";
         }},
    };
    // For each case target_ is reset, the link goes to target_ or, if dangling, to created_, which
    // does not exist; afterwards target_ must hold its old text, created_ must not have been made,
    // and the place must still be a link rather than a regular file.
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
    // Mode "r" follows the link: the first byte read is the 'o' of "outside\n", and closing with
    // DM_QUIT leaves the target as it was.
    DmStreamKey *s = dmOpenStream(cell_, "s", "r");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(std::fgetc(s->fp), 'o');
    EXPECT_EQ(dmCloseStream(s, DM_QUIT), 0);
    EXPECT_EQ(ts::read_file(target_), "outside\n");
}

TEST_F(Boundary, RewrittenCellListReplacesTheLinkNotItsTarget) {
    // The directory makes old a cell that dmRemoveCell can find; the linked list names it beside
    // c.
    ts::make_dirs(project_ / "layout/old");
    project_.write_stream("layout", "c", "mc", "");  // c calls nothing
    ts::write_file(target_, "c\nold\n");
    put_link(project_ / "layout/celllist", target_);
    // A char array, since dmRemoveCell takes a non-const name.
    char cell[] = "old";
    EXPECT_EQ(dmRemoveCell(key_, cell, DM_WORKING, 0, "layout"), 0);
    EXPECT_FALSE(is_link(project_ / "layout/celllist"));
    EXPECT_EQ(ts::read_file(project_ / "layout/celllist"), "c\n");
    EXPECT_EQ(ts::read_file(target_), "c\nold\n");
    EXPECT_TRUE(hooks().empty());
}

TEST_F(Boundary, NamesThatWouldLeaveTheirDirectoryAreRefused) {
    const std::vector<std::string> bad = {"", ".", "..", "../esc", "a/b", "a\nb", "a\001b", "\037"};
    const std::string good = "..ok";  // dots alone do not climb
    // The mask table lies under tmp_/proc, outside the project.
    const std::string maskdata = tmp_ / "proc/maskdata";
    ts::make_dirs(tmp_ / "proc");
    std::string mask_stderr;
    struct Row {
        const char *entry;
        int refusal;                                            // dmerrno of a refused name
        std::function<std::string(const std::string &)> hook;   // its hook text
        std::function<bool(const std::string &)> accepted;      // the call with the name
        bool single_tokens = false;                             // names a line can hold only
    };
    const std::vector<Row> rows = {
        {"dmCheckOut", DM_ERR_BADNAME, [](const std::string &n) { return n; },
         [this](const std::string &n) {
             DmCellKey *k = check_out(n, DM_CO_UPDATE);
             return k && dmCheckIn(k, DM_QUIT) == 0;
         }},
        {"dmRemoveCell", DM_ERR_BADNAME, [](const std::string &n) { return n; },
         [this](const std::string &n) {
             // Copied into name_ because dmRemoveCell takes a non-const name.
             name_ = n;
             // An absent cell is no refusal of its name.
             return dmRemoveCell(key_, name_.data(), DM_WORKING, 0, "layout") == 0 ||
                    dmerrno == DM_ERR_NOCELL;
         }},
        {"dmOpenStream", DM_ERR_BADARG, [](const std::string &n) { return "dmOpenStream: " + n; },
         [this](const std::string &n) {
             DmStreamKey *s = dmOpenStream(cell_, n.c_str(), "w");
             return s && dmCloseStream(s, DM_COMPLETE) == 0;
         }},
        {"dmStat", DM_ERR_BADARG, [](const std::string &n) { return "dmStat: " + n; },
         [this](const std::string &n) {
             struct stat st;
             // Failing only at the system call (the file absent) counts as accepted, so only a
             // name refusal, DM_ERR_BADARG, makes this false.
             return dmStat(cell_, n.c_str(), &st) == 0 || dmerrno == DM_ERR_SYSCALL;
         }},
        {"dmUnlink", DM_ERR_BADARG, [](const std::string &n) { return "dmUnlink: " + n; },
         [this](const std::string &n) { return dmUnlink(cell_, n.c_str()) == 0 || dmerrno == DM_ERR_SYSCALL; }},
        {"mask table reader", DM_ERR_PROCDATA, [](const std::string &) { return std::string("_dmGetProcess"); },
         [&](const std::string &n) {
             ts::write_file(maskdata, "\"t\"\na 0 0 0 0 0 0 0 0 0\n" + n + " 0 0 0 0 0 0 0 0 0\n");
             testing::internal::CaptureStderr();
             DmProcessData *p = _dmReadMaskdata(maskdata.c_str());
             mask_stderr = testing::internal::GetCapturedStderr();
             return p && std::string(p->mask_name[1]) == n;
         },
         true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.entry);
        for (const std::string &name : bad) {
            // Mask rows are read by blank-separated tokens, so an empty name or one holding a line
            // end cannot stand in a row and is skipped.
            if (row.single_tokens && (name.empty() || name.find('\n') != std::string::npos)) continue;
            SCOPED_TRACE(testing::PrintToString(name));
            ts::clear_hook_calls();
            // Reset so that a value left by an earlier call cannot satisfy the refusal check.
            dmerrno = 0;
            EXPECT_FALSE(row.accepted(name));
            EXPECT_EQ(dmerrno, row.refusal);
            EXPECT_EQ(hooks(), std::vector<std::string>{row.hook(name)});
            if (row.single_tokens) {
                EXPECT_EQ(mask_stderr, "error in file '" + maskdata + "' at line 3\n");
            }
        }
        ts::clear_hook_calls();
        EXPECT_TRUE(row.accepted(good));
        // The good name may raise other hooks, but never the refusal text that the row gives it.
        for (const std::string &hook : hooks()) EXPECT_NE(hook, row.hook(good));
    }
    // Nothing was made where a name would have led.
    EXPECT_FALSE(ts::exists(project_ / "esc"));
    EXPECT_FALSE(ts::exists(project_ / "layout/esc"));
    EXPECT_FALSE(ts::exists(project_ / "layout/a"));
}

}  // namespace
