// Library start-up and shut-down: the start-up failures of dmInit, the
// installation directory, the state after dmQuit and the fatal path.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "dmfixture.h"
#include "dmint.h"

namespace {

// Second line that every OKVPATH failure below expects after its own message; the two
// working-directory failures expect no such line, so only some cases append it.
const char advice[] = "Please set your environment OKVPATH correctly.\n";

// One way for dmInit to fail at start-up; the test runs prepare inside ts::run_in_child, so its
// changes to the environment, the working directory and the user stay in the child.
struct StartupCase {
    const char *name;
    // Prepares the child below the test directory t; returns the expected
    // message.
    std::function<std::string(const std::string &t)> prepare;
};

const StartupCase startup_cases[] = {
    {"OKVPATH unset",
     [](const std::string &) {
         // Unset rather than set to an empty value, so the failure comes from the lookup itself
         // and not from chdir.
         unsetenv("OKVPATH");
         return std::string("Cannot get environment OKVPATH.\n") + advice;
     }},
    {"OKVPATH missing",
     [](const std::string &t) {
         // The directory named does not exist, so chdir fails and the message quotes the full path
         // between ` and '.
         setenv("OKVPATH", (t + "/missing").c_str(), 1);
         return "Cannot chdir to OKVPATH `" + t + "/missing'.\n" + advice;
     }},
    {"OKVPATH a file",
     [](const std::string &t) {
         // A regular file fails chdir the same way as a missing path, so the expected message
         // differs only in the name.
         ts::write_file(t + "/file", "");
         setenv("OKVPATH", (t + "/file").c_str(), 1);
         return "Cannot chdir to OKVPATH `" + t + "/file'.\n" + advice;
     }},
    {"working directory removed",
     [](const std::string &t) {
         // OKVPATH is valid here, so the failure must come from the working directory. It is
         // removed after the child has entered it, and its path can then no longer be read. Exit
         // code 99 marks a failed set-up, which cannot be mistaken for dmInit's 1.
         setenv("OKVPATH", t.c_str(), 1);
         ts::make_dirs(t + "/gone");
         if (chdir((t + "/gone").c_str()) != 0 || rmdir((t + "/gone").c_str()) != 0) _exit(99);
         return std::string("Cannot get cwd correctly.\n");
     }},
    {"OKVPATH deeper than the path buffer",
     [](const std::string &t) {
         // OKVPATH is given relative to t (the substr drops t and its slash), so the variable
         // itself is short while the absolute path of the deep directory does not fit the buffer
         // the case is named after.
         std::string deep = ts::make_deep_dir(t, 1100);
         // The relative OKVPATH set next is resolved from here.
         if (chdir(t.c_str()) != 0) _exit(99);
         setenv("OKVPATH", deep.substr(t.size() + 1).c_str(), 1);
         return std::string("Cannot get the OKVPATH.\n") + advice;
     }},
    {"working directory not enterable again",
     [](const std::string &t) {
         // Without root's rights a directory without search permission
         // cannot be entered again once the process has left it.
         ts::make_dirs(t + "/inst");
         ts::make_dirs(t + "/locked/in");
         // t and inst stay searchable, so the user with fewer rights can still reach OKVPATH; only
         // the way back to the working directory is closed.
         chmod(t.c_str(), 0755);
         chmod((t + "/inst").c_str(), 0755);
         if (chdir((t + "/locked/in").c_str()) != 0) _exit(99);
         // The search permission is removed only after the child is inside locked/in, because
         // entering it afterwards would fail too.
         chmod((t + "/locked").c_str(), 0);
         // The group is changed first, because after setuid the process may no longer change it.
         // Exit code 98 lets the test skip this case where no other user can be taken on.
         if (setgid(65534) != 0 || setuid(65534) != 0) _exit(98);
         setenv("OKVPATH", (t + "/inst").c_str(), 1);
         return "Cannot chdir to cwd `" + t + "/locked/in'.\n";
     }},
};

// Each child calls dmQuit first so that its dmInit is a first start, since a second dmInit changes
// nothing. The child writes the expected text to stdout itself, and dmInit writes its own message
// to stderr and exits; equal streams therefore check the exact text. The _exit(0) is reached only
// if dmInit returns, which the exit-code check then rejects.
TEST(DmInit, StartupFailuresPrintAndExitWith1) {
    for (const StartupCase &c : startup_cases) {
        SCOPED_TRACE(c.name);
        ts::TempDir tmp;
        const std::string t = ts::real_path(tmp.path());
        auto r = ts::run_in_child([&] {
            dmQuit();
            std::string expected = c.prepare(t);
            std::fprintf(stdout, "%s", expected.c_str());
            std::fflush(stdout);
            dmInit("t");
            _exit(0);
        });
        if (r.exit_code() == 98) continue;  // no other user to become
        EXPECT_EQ(r.exit_code(), 1);
        EXPECT_EQ(r.err, r.out);
        EXPECT_FALSE(r.out.empty());
        // Gives back the permissions taken in the last case so that the temporary directory can be
        // removed; for the other cases there is no such path and the call simply fails.
        chmod((t + "/locked").c_str(), 0755);
    }
}

// Only the directory with a backslash in its name exists, and dmInit still returns 0, so that
// directory is the one entered; the slash conversion shows in the stored dmInstallPath. The final
// check shows that dmInit returns to the working directory it started in.
TEST(DmInit, ResolvesOkvpathAgainstTheWorkingDirectory) {
    ts::TempDir tmp;
    const std::string t = ts::real_path(tmp.path());
    ts::make_dirs(t + "/a\\b");
    ts::CwdGuard cwd(t);
    ts::EnvGuard env;
    env.set("OKVPATH", "a\\b");
    dmQuit();
    EXPECT_EQ(dmInit("t"), 0);
    EXPECT_STREQ(dmInstallPath, (t + "/a/b").c_str());  // backslashes become slashes
    EXPECT_EQ(ts::current_dir(), t);
    dmQuit();
}

TEST(DmInit, SecondInitChangesNothingUntilQuit) {
    ts::TempDir a, b;
    ts::EnvGuard env;
    env.set("OKVPATH", a.path());
    dmQuit();
    ASSERT_EQ(dmInit("t"), 0);
    env.set("OKVPATH", b.path());
    EXPECT_EQ(dmInit("t"), 0);
    // a.path() was set unresolved but is compared in its resolved form, so dmInstallPath holds the
    // real path.
    EXPECT_STREQ(dmInstallPath, ts::real_path(a.path()).c_str());
    dmQuit();
    EXPECT_EQ(dmInit("t"), 0);  // a new start reads OKVPATH again
    EXPECT_STREQ(dmInstallPath, ts::real_path(b.path()).c_str());
    dmQuit();
}

class DmQuit : public DmTest {};

// dmQuit checks in the cell that this run created with DM_CO_UPDATE, which removes it again, and
// then closes every project. Later calls fail with DM_ERR_NOTINIT and report one hook call named
// after the refused function.
TEST_F(DmQuit, ChecksInCellsClosesProjectsAndUninitialises) {
    DmProjectKey *key = open_project();
    char cell[] = "fresh";
    ASSERT_NE(dmCheckOut(key, cell, DM_WORKING, 0, "layout", DM_CO_UPDATE), nullptr);
    ASSERT_TRUE(ts::exists(project_ / "layout/fresh"));
    EXPECT_EQ(key->toolname, std::string("dmtest"));
    EXPECT_EQ(dmQuit(), 0);
    EXPECT_FALSE(ts::exists(project_ / "layout/fresh"));  // created, then quit
    EXPECT_EQ(_dmAnyProjectOpen(), 0);
    EXPECT_EQ(dmQuit(), 0);  // no effect the second time

    EXPECT_EQ(dmOpenProject(project_.path().c_str(), DM_PROJ_READ), nullptr);
    EXPECT_EQ(dmerrno, DM_ERR_NOTINIT);
    EXPECT_EQ(hooks(), std::vector<std::string>{"dmOpenProject"});

    // A null tool name is accepted; projects opened afterwards carry "unknown" as their toolname.
    dmInit(nullptr);
    DmProjectKey *again = open_project();
    ASSERT_NE(again, nullptr);
    EXPECT_STREQ(again->toolname, "unknown");
}

// What a run leaves is forgotten as the end of its process would leave it:
// the stream's file closed with what was written, the cell it created not
// checked in (so still there), and a new start finds nothing of it.
TEST_F(DmQuit, ResetForgetsHandlesAndCachesWithoutACheckIn) {
    DmProjectKey *key = open_project();
    // Gives the DM_META_PROJLIST lookup below a list to cache, so that the reset has a cached
    // entry to forget.
    ts::write_file(project_ / "projlist", "/elsewhere\n");
    char cell[] = "fresh";
    DmCellKey *ckey = dmCheckOut(key, cell, DM_WORKING, 0, "layout", DM_CO_UPDATE);
    ASSERT_NE(ckey, nullptr);
    DmStreamKey *skey = dmOpenStream(ckey, "notes", "w");
    ASSERT_NE(skey, nullptr);
    dmPrintf(skey, "kept\n");
    ASSERT_NE(dmGetMetaDesignData(DM_META_PROCESS, key), nullptr);
    ASSERT_NE(dmGetMetaDesignData(DM_META_PROJLIST, key), nullptr);
    ASSERT_NE(dmErrorString(), nullptr);

    // Unlike dmQuit, no check-in runs here, so layout/fresh stays in place. Every table, the
    // install path and dmerrno are emptied as if the process had ended.
    _dmResetLibrary();
    EXPECT_EQ(ts::read_file(project_.stream_path("layout", "fresh", "notes")), "kept\n");
    EXPECT_EQ(_dmAnyProjectOpen(), 0);
    EXPECT_EQ(_dmAnyCellOpen(), 0);
    EXPECT_STREQ(dmInstallPath, "");
    EXPECT_EQ(dmerrno, 0);
    EXPECT_EQ(dmOpenProject(project_.path().c_str(), DM_PROJ_READ), nullptr);
    EXPECT_EQ(dmerrno, DM_ERR_NOTINIT);

    // A new start reads OKVPATH again and finds the fixture's installation; the tool name is taken
    // from this call.
    dmInit("again");
    EXPECT_STREQ(dmInstallPath, ts::real_path(inst_.path()).c_str());
    EXPECT_EQ(dmCloseProject(key, DM_COMPLETE), -1);  // the old handle is gone
    EXPECT_EQ(dmerrno, DM_ERR_BADKEY);
    DmProjectKey *again = open_project();
    ASSERT_NE(again, nullptr);
    EXPECT_STREQ(again->toolname, "again");
    // Checking out the same cell again succeeds, although the forgotten run had it checked out and
    // never checked it in.
    EXPECT_NE(dmCheckOut(again, cell, DM_WORKING, 0, "layout", DM_CO_UPDATE), nullptr);
    EXPECT_NE(dmGetMetaDesignData(DM_META_PROCESS, again), nullptr);
}

TEST_F(DmQuit, FatalPathQuitsAndExitsWith2) {
    auto r = ts::run_in_child([&] {
        DmProjectKey *key = open_project();
        char cell[] = "fresh";
        if (!dmCheckOut(key, cell, DM_WORKING, 0, "layout", DM_CO_UPDATE)) _exit(99);
        _dmFatal("dmCheckIn: cannot update celllist for cell: %s", "fresh", "");
    });
    EXPECT_EQ(r.exit_code(), 2);
    EXPECT_EQ(r.err, "fatal error in function dmCheckIn: cannot update celllist for cell: fresh\n");
    EXPECT_FALSE(ts::exists(project_ / "layout/fresh"));
}

}  // namespace
