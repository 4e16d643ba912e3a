// End-to-end tests of the expander's command line: every error, with its
// usage text and status 1, before anything is started; and the first
// start-up failure, a project without its .dmrc.
#include <gtest/gtest.h>

#include "testdm.h"

namespace {

const std::string usage =
    "\nUsage: trovask [-HNh] [-L] [-cL] [-d[N]] [-v] [-wXl,Xr,Yb,Yt] [-Ii] cell\n\n";

// Each case's messages come out in the order the arguments are read, and reading goes on past an
// error: "-z -c-1" gives the unknown option, then the bad check level, then the missing cell. An
// option after the cell counts as an extra argument, and a letter trailing the window numbers is
// then read as an option.
TEST(TrovaskCommandLine, ErrorsPrintMessagesThenUsageAndExitOne) {
    ts::TempDir tmp;
    struct Case {
        std::vector<std::string> args;
        std::string messages;
    };
    const std::vector<Case> cases = {
        {{}, "trovask: no cell specified\n"},
        {{"top", "other"}, "trovask: too many arguments specified\n"},
        {{"top", "-v"}, "trovask: too many arguments specified\n"},
        {{"-c-1", "top"}, "trovask: error: illegal check level\n"},
        {{"-d3", "top"}, "trovask: error: illegal number of samples\n"},
        {{"-d-2", "top"}, "trovask: error: illegal number of samples\n"},
        {{"-d12", "top"}, "trovask: error: illegal number of samples\n"},
        {{"-w10,20,5", "top"}, "trovask: incorrect number of arguments\n"},
        {{"-w10,20,5q", "top"}, "trovask: incorrect number of arguments\ntrovask: -q: unknown option\n"},
        {{"-w5,5,0,10", "top"}, "trovask: incorrect window specified\n"},
        {{"-vz", "top"}, "trovask: -z: unknown option\n"},
        {{"-z", "-c-1"},
         "trovask: -z: unknown option\ntrovask: error: illegal check level\n"
         "trovask: no cell specified\n"},
    };
    for (const Case &c : cases) {
        // No project and no installation: nothing is started before the usage.
        ts::ProgramRun r;
        r.argv = {ts::program_path("trovask")};
        r.argv.insert(r.argv.end(), c.args.begin(), c.args.end());
        r.cwd = tmp.path();
        // Without OKVPATH no installation can be located, so each expected error must come from
        // the arguments alone.
        r.env_unset = {"OKVPATH"};
        const ts::ChildResult res = ts::run_program(r);
        std::string joined;
        // The joined arguments label a failing case, since the loop has no SCOPED_TRACE.
        for (const auto &a : c.args) joined += a + " ";
        EXPECT_EQ(res.exit_code(), 1) << joined;
        EXPECT_EQ(res.err, c.messages + usage) << joined;
    }
}

TEST(TrovaskCommandLine, MissingProjectFileFailsWithoutCleanUp) {
    ts::Installation inst;
    ts::TempDir tmp;
    ts::Project proj(tmp / "proj");
    // The project is made whole first and then loses only its .dmrc, so this is the first start-up
    // check to fail.
    ts::remove_tree(proj / ".dmrc");
    ts::ProgramRun run;
    run.argv = {ts::program_path("trovask"), "top"};
    run.cwd = proj.path();
    run.env_set["OKVPATH"] = inst.path();
    run.env_unset = {"CWD"};
    const ts::ChildResult r = ts::run_program(run);
    EXPECT_EQ(r.exit_code(), 1);
    // The three lines show the open failure passed up through the interface call before the abort.
    EXPECT_EQ(ts::split_lines(r.err), (std::vector<std::string>{
                                "trovask: " + proj.path() + ": cannot open file .dmrc",
                                "trovask: error in vxl interface function",
                                "trovask: -- program aborted --"}));
    // An empty list of scrovel runs shows the abort started no clean-up program.
    EXPECT_TRUE(inst.scrovel_runs().empty());
}

}  // namespace
