// End-to-end tests of the expander on stream files that are not what they
// should be: a FIFO, a link to an endless device, a directory, a file of
// /proc. Each is a failed open or read, reported and ending the run through
// the error exit, never a hang (the runs are under a watchdog) nor an empty
// stream.
#include <sys/stat.h>
#include <unistd.h>

#include "trovask_support.h"

namespace {

using gen::call;

class TrovaskStreams : public tv::Expander {
protected:
    ts::ChildResult run_watched(const std::vector<std::string> &args) {
        ts::ProgramRun r = program_run("trovask", args);
        r.timeout_seconds = 20;
        return ts::run_program(r);
    }
};

TEST_F(TrovaskStreams, StreamThatIsNoRegularFileIsAFailedOpen) {
    struct Case {
        const char *what;
        std::string cell, stream;
        std::function<void(const std::string &)> make;
    };
    const std::vector<Case> cases = {
        {"box stream a FIFO", "leaf", "box", [](const std::string &p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }},
        {"box stream a link to /dev/zero", "leaf", "box",
         [](const std::string &p) { ASSERT_EQ(symlink("/dev/zero", p.c_str()), 0); }},
        {"model calls a FIFO", "top", "mc", [](const std::string &p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }},
        {"terminal stream a link to /dev/zero", "leaf", "term",
         [](const std::string &p) { ASSERT_EQ(symlink("/dev/zero", p.c_str()), 0); }},
        {"box stream a directory", "leaf", "box", [](const std::string &p) { ts::make_dirs(p); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fresh_project();
        write({{{"leaf", {{0, 0, 10, 0, 10}}, {}, {}, "", false},
                {"top", {{1, 0, 5, 0, 5}}, {}, {call("a", "leaf")}, "", false}},
               {}});
        const std::string path = proj.stream_path("layout", c.cell, c.stream);
        ts::remove_tree(path);
        c.make(path);
        const ts::ChildResult r = run_watched({"top"});
        EXPECT_FALSE(r.signaled()) << "killed by the watchdog";
        EXPECT_EQ(r.exit_code(), 1);
        EXPECT_EQ(err_lines(r), (std::vector<std::string>{"trovask: dmOpenStream: " + c.stream + ": cannot open file",
                                                          "trovask: error in vxl interface function",
                                                          "cleaning up top (running scrovel)",
                                                          "trovask: -- program aborted --"}));
        EXPECT_EQ(exp_dat(), "(absent)");
    }
}

// The element stream is read on the same terms as the box stream: a FIFO or
// a link to a device is a failed open, and a file of /proc that gives its
// size as 0 is read, and its read fails, where it used to pass for empty.
TEST_F(TrovaskStreams, ElementStreamThatIsNoPlainFileEndsTheRunAsTheBoxStreamDoes) {
    struct Case {
        const char *what;
        std::function<void(const std::string &)> make;
        bool open_fails;
    };
    const std::vector<Case> cases = {
        {"a FIFO", [](const std::string &p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }, true},
        {"a link to /dev/zero", [](const std::string &p) { ASSERT_EQ(symlink("/dev/zero", p.c_str()), 0); }, true},
        {"a link to /proc/self/mem",
         [](const std::string &p) { ASSERT_EQ(symlink("/proc/self/mem", p.c_str()), 0); }, false},
    };
    for (const Case &c : cases) {
        for (const std::string stream : {"box", "nor"}) {
            SCOPED_TRACE(std::string(c.what) + " as " + stream);
            fresh_project();
            gen::Cell leaf{"leaf", {{0, 0, 10, 0, 10}}, {}, {}, "", false};
            leaf.nors = {{1, 1, {{0, 0}, {6, 0}, {0, 6}}}};
            write({{leaf, {"top", {{1, 0, 5, 0, 5}}, {}, {call("a", "leaf")}, "", false}}, {}});
            const std::string path = proj.stream_path("layout", "leaf", stream);
            ts::remove_tree(path);
            c.make(path);
            const ts::ChildResult r = run_watched({"top"});
            EXPECT_FALSE(r.signaled()) << "killed by the watchdog";
            const std::string failure =
                c.open_fails ? "trovask: dmOpenStream: " + stream + ": cannot open file"
                             : "trovask: geo_fmt = " + std::string(stream == "box" ? "1" : "5") +
                                   ": dmGetDesignData read error";
            EXPECT_EQ(r.exit_code(), 1);
            EXPECT_EQ(err_lines(r), (std::vector<std::string>{failure, "trovask: error in vxl interface function",
                                                              "cleaning up top (running scrovel)",
                                                              "trovask: -- program aborted --"}));
            EXPECT_EQ(exp_dat(), "(absent)");
            EXPECT_EQ(ts::read_file(proj.stream_path("layout", "top", "ps_nxx")), "");
        }
    }
}

// An empty stream the user may not read is a failed open, the element
// stream as the box stream: of the empty files on the project's own file
// system only those the user may read are taken as empty without an open.
// Run as a user other than root, whom the permissions bind.
TEST_F(TrovaskStreams, EmptyStreamTheUserMayNotReadIsAFailedOpen) {
    const int user = ts::other_user();
    if (user < 0) GTEST_SKIP() << "no user other than root to run as here";
    for (const std::string stream : {"box", "nor"}) {
        SCOPED_TRACE(stream);
        fresh_project();
        write({{{"leaf", {{0, 0, 10, 0, 10}}, {}, {}, "", false},
                {"top", {{1, 0, 5, 0, 5}}, {}, {call("a", "leaf")}, "", false}},
               {}});
        const std::string path = proj.stream_path("layout", "leaf", stream);
        ts::remove_tree(path);
        ts::write_file(path, "");
        ts::give_tree(tmp.path(), user);
        ts::give_tree(inst.path(), user);
        ASSERT_EQ(chmod(path.c_str(), 0), 0);
        ts::ProgramRun r = program_run("trovask", {"top"});
        r.uid = user;
        r.timeout_seconds = 20;
        const ts::ChildResult result = ts::run_program(r);
        EXPECT_EQ(result.exit_code(), 1);
        EXPECT_EQ(err_lines(result),
                  (std::vector<std::string>{"trovask: dmOpenStream: " + stream + ": cannot open file",
                                            "trovask: error in vxl interface function",
                                            "cleaning up top (running scrovel)", "trovask: -- program aborted --"}));
        EXPECT_EQ(exp_dat(), "(absent)");
    }
}

}  // namespace
