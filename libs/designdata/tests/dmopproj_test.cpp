// Projects: opening by relative, absolute and linked paths, re-opening an
// open project, the .dmrc forms, the host-name prefix, the name rules of
// each release, closing and the limit of open projects.
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dmfixture.h"
#include "dmint.h"

namespace {

class Projects : public DmTest {
protected:
    // key->abspath holds resolved paths, so the comparisons use the resolved form of the fixture's
    // project path.
    std::string real_project() const { return ts::real_path(project_.path()); }
};

TEST_F(Projects, OpensByRelativePathWithItsFields) {
    ts::CwdGuard cwd(tmp_.path());
    // A non-zero value set beforehand shows that a successful open resets dmerrno to 0.
    dmerrno = 7;
    DmProjectKey *key = dmOpenProject("proj", DM_PROJ_READ);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(dmerrno, 0);
    EXPECT_EQ(std::string(key->abspath), real_project());
    EXPECT_STREQ(key->projpath, key->abspath);
    EXPECT_STREQ(key->projname, "proj");
    EXPECT_EQ(key->mode, DM_PROJ_READ);
    // These values come from the fixture's .dmrc. A release of 301 also sets _dmNewRelease and a
    // maximum name length of 32, which the name cases for 301 rely on.
    EXPECT_EQ(key->release, 301);
    EXPECT_EQ(key->procid, 1);
    EXPECT_STREQ(key->procpath, "");
    EXPECT_EQ(key->process, nullptr);
    EXPECT_EQ(_dmNewRelease, 1);
    EXPECT_EQ(_dmMaxNameLength, 32);
    EXPECT_TRUE(hooks().empty());
}

// The resolved path, a link and a path relative to the project directory all resolve to the same
// abspath, so each open returns the first handle. DM_ERR_LOCKED is set even though the result is
// not null, and the first mode is kept. A single close then ends it, and the working directory is
// left where it was.
TEST_F(Projects, ReopenReturnsSameHandleWithoutHook) {
    ts::CwdGuard cwd(project_.path());
    DmProjectKey *key = dmOpenProject(".", DM_PROJ_READ);
    ASSERT_NE(key, nullptr);
    symlink(project_.path().c_str(), (tmp_ / "link").c_str());
    for (const std::string &path : {real_project(), tmp_ / "link", std::string("../proj")}) {
        SCOPED_TRACE(path);
        dmerrno = 0;
        EXPECT_EQ(dmOpenProject(path.c_str(), DM_PROJ_WRITE), key);
        EXPECT_EQ(dmerrno, DM_ERR_LOCKED);
    }
    EXPECT_EQ(key->mode, DM_PROJ_READ);  // the first opening's mode stays
    EXPECT_TRUE(hooks().empty());
    EXPECT_EQ(dmCloseProject(key, DM_COMPLETE), 0);  // one close for every holder
    EXPECT_EQ(_dmAnyProjectOpen(), 0);
    EXPECT_EQ(ts::current_dir(), real_project());
}

// A relative project path is joined to the CWD variable, not to the process's working directory:
// the process is elsewhere, yet "proj" is found below tmp_, and the process itself does not move.
TEST_F(Projects, RelativePathJoinsTheCwdVariable) {
    ts::TempDir elsewhere;
    ts::CwdGuard cwd(elsewhere.path());
    env_.set("CWD", tmp_.path());
    DmProjectKey *key = dmOpenProject("proj", DM_PROJ_READ);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(std::string(key->abspath), real_project());
    EXPECT_EQ(ts::current_dir(), ts::real_path(elsewhere.path()));
}

struct OpenFailure {
    const char *name;
    std::string path;  // "@" prefix: below the test directory
    int err;
    // Each failure is expected to make exactly one hook call; an empty hook field means one call
    // with empty text, as for the empty path.
    std::string hook;  // "@" prefix: below the test directory
};

TEST_F(Projects, OpenFailures) {
    ts::make_dirs(tmp_ / "empty");
    ts::write_file(tmp_ / "file", "");
    const std::vector<OpenFailure> cases = {
        {"empty path", "", DM_ERR_BADPROJECT, ""},
        {"missing directory", "@missing", DM_ERR_SYSCALL, "dmOpenProject"},
        {"a file", "@file", DM_ERR_SYSCALL, "dmOpenProject"},
        {"path longer than 1024", "/" + std::string(1024, 'p'), DM_ERR_SYSCALL, "dmOpenProject"},
        {"no .dmrc", "@empty", DM_ERR_NODMRC, "@empty"},
    };
    const std::string t = ts::real_path(tmp_.path());
    // For the empty path, s[0] reads the string's terminating null character, so the empty path is
    // passed on as it is.
    auto expand = [&](const std::string &s) { return s[0] == '@' ? t + "/" + s.substr(1) : s; };
    for (const OpenFailure &c : cases) {
        SCOPED_TRACE(c.name);
        ts::clear_hook_calls();
        EXPECT_EQ(dmOpenProject(expand(c.path).c_str(), DM_PROJ_READ), nullptr);
        EXPECT_EQ(dmerrno, c.err);
        EXPECT_EQ(hooks(), std::vector<std::string>{c.hook.empty() ? "" : expand(c.hook)});
        EXPECT_EQ(_dmAnyProjectOpen(), 0);
    }
    ts::clear_hook_calls();
    // A null path is refused just like the empty path, with DM_ERR_BADPROJECT and one hook call
    // with empty text.
    EXPECT_EQ(dmOpenProject(nullptr, DM_PROJ_READ), nullptr);
    EXPECT_EQ(dmerrno, DM_ERR_BADPROJECT);
    EXPECT_EQ(hooks(), std::vector<std::string>{""});
}

// The short link fits any buffer while the resolved path does not, so the failure happens while
// resolving the path. The working directory afterwards must still equal the one taken before the
// call.
TEST_F(Projects, FailedCanonicalisationRestoresTheWorkingDirectory) {
    // A short link to a directory whose own path does not fit the buffer.
    const std::string deep = ts::make_deep_dir(tmp_.path(), 1100);
    symlink(deep.c_str(), (tmp_ / "short").c_str());
    const std::string before = ts::current_dir();
    EXPECT_EQ(dmOpenProject((tmp_ / "short").c_str(), DM_PROJ_READ), nullptr);
    EXPECT_EQ(dmerrno, DM_ERR_SYSCALL);
    EXPECT_EQ(hooks(), std::vector<std::string>{"dmOpenProject"});
    EXPECT_EQ(ts::current_dir(), before);
}

// A .dmrc has four lines: release, process id or process path, a real, and a sample count. When
// the second line is a path, procid is expected as -9 and procpath holds it.
struct DmrcCase {
    const char *name;
    std::string text;
    int err;  // 0: accepted with the values below
    int release = 0, procid = 0;
    std::string procpath = "";
    double real = 0;
    int samples = 0;
};

// The accepted forms, traced through the cases: a line may have up to 1001 characters, an id up to
// five digits, a release up to three characters, a real up to 20 and a count up to five. Text
// after a number is ignored, so "1.5z" gives 1.5. Lines may end in \r\n, and lines after the
// fourth are ignored. Tabs, bytes above 126, blanks at either end, empty lines, a lone \r or a
// missing final line end are refused. Releases 4 and 300 are refused.
const std::vector<DmrcCase> dmrc_cases = {
    {"process path", "301\n/data/procs/p1\n0.5\n100\n", 0, 301, -9, "/data/procs/p1", 0.5, 100},
    {"process id", "3\n12\n1\n4\n", 0, 3, 12, "", 1, 4},
    {"carriage returns", "302\r\n12\r\n-2.5e1\r\n7\r\n", 0, 302, 12, "", -25, 7},
    {"later lines ignored", "3\n12\n1\n4\nmore\n\tjunk\n", 0, 3, 12, "", 1, 4},
    {"backslashes become slashes", "301\nc:\\procs\\p\n1\n4\n", 0, 301, -9, "c:/procs/p", 1, 4},
    {"numbers followed by text", "3ab\n12x\n1.5z\n4q\n", 0, 3, 12, "", 1.5, 4},
    {"a line of 1001 characters", "301\n/" + std::string(1000, 'p') + "\n1\n4\n", 0, 301, -9,
     "/" + std::string(1000, 'p'), 1, 4},
    {"a line of 1002 characters", "301\n/" + std::string(1001, 'p') + "\n1\n4\n", DM_ERR_BADFORMAT},
    {"an id of six digits", "3\n123456\n1\n4\n", DM_ERR_BADFORMAT},
    {"an id of five digits", "3\n12345\n1\n4\n", 0, 3, 12345, "", 1, 4},
    {"a fourth line without its end", "3\n12\n1\n4", DM_ERR_BADFORMAT},
    {"three lines", "3\n12\n1\n", DM_ERR_BADFORMAT},
    {"a tab", "3\n12\t\n1\n4\n", DM_ERR_BADFORMAT},
    {"a leading blank", "3\n12\n 1\n4\n", DM_ERR_BADFORMAT},
    {"a trailing blank", "3\n12\n1\n4 \n", DM_ERR_BADFORMAT},
    {"an empty line", "3\n\n1\n4\n", DM_ERR_BADFORMAT},
    {"a carriage return alone", "3\r12\n1\n4\n", DM_ERR_BADFORMAT},
    {"a byte above 126", "3\n12\n1\n4\xe9\n", DM_ERR_BADFORMAT},
    {"a release of four characters", "3010\n12\n1\n4\n", DM_ERR_BADFORMAT},
    {"a real of 21 characters", "3\n12\n" + std::string(21, '1') + "\n4\n", DM_ERR_BADFORMAT},
    {"a sample count of six characters", "3\n12\n1\n123456\n", DM_ERR_BADFORMAT},
    {"release 4", "4\n12\n1\n4\n", DM_ERR_BADRELEASE},
    {"release 300", "300\n12\n1\n4\n", DM_ERR_BADRELEASE},
    {"empty file", "", DM_ERR_BADFORMAT},
};

TEST_F(Projects, DmrcForms) {
    const std::string rc = real_project() + "/.dmrc";
    for (const DmrcCase &c : dmrc_cases) {
        SCOPED_TRACE(c.name);
        // Rewritten for each case; the project is closed after every accepted case, because a
        // reopen would otherwise return the first handle with its old values.
        project_.write_dmrc(c.text);
        ts::clear_hook_calls();
        DmProjectKey *key = dmOpenProject(project_.path().c_str(), DM_PROJ_READ);
        if (c.err) {
            EXPECT_EQ(key, nullptr);
            EXPECT_EQ(dmerrno, c.err);
            // A refused .dmrc reports one hook call with the resolved path of the file.
            EXPECT_EQ(hooks(), std::vector<std::string>{rc});
            EXPECT_EQ(_dmAnyProjectOpen(), 0);
            continue;
        }
        ASSERT_NE(key, nullptr);
        EXPECT_EQ(key->release, c.release);
        EXPECT_EQ(key->procid, c.procid);
        EXPECT_EQ(std::string(key->procpath), c.procpath);
        EXPECT_DOUBLE_EQ(key->rc_real, c.real);
        EXPECT_EQ(key->samples, c.samples);
        EXPECT_TRUE(hooks().empty());
        dmCloseProject(key, DM_COMPLETE);
    }
}

// Opening .dmrc for reading succeeds on a directory, so reading modes fail later with
// DM_ERR_BADFORMAT. DM_PROJ_READ | DM_PROJ_WRITE behaves the same way. DM_PROJ_WRITE alone cannot
// open it and reports DM_ERR_NODMRC, with the hook given the project path.
TEST_F(Projects, WriteModeOpensDmrcForWriting) {
    // A directory in place of .dmrc opens for reading (and then cannot be
    // read) but not for writing.
    unlink((project_ / ".dmrc").c_str());
    ts::make_dirs(project_ / ".dmrc");
    const std::pair<int, int> cases[] = {{DM_PROJ_READ, DM_ERR_BADFORMAT},
                                         {DM_PROJ_READ | DM_PROJ_WRITE, DM_ERR_BADFORMAT},
                                         {DM_PROJ_WRITE, DM_ERR_NODMRC}};
    for (auto [mode, err] : cases) {
        SCOPED_TRACE(mode);
        ts::clear_hook_calls();
        EXPECT_EQ(dmOpenProject(project_.path().c_str(), mode), nullptr);
        EXPECT_EQ(dmerrno, err);
        EXPECT_EQ(hooks(), std::vector<std::string>{real_project() +
                                                    (err == DM_ERR_NODMRC ? "" : "/.dmrc")});
    }
}

// DM_CONTINUE leaves the key valid (_dmValidProjectKey returns 0). Modes 3 and -1 are refused with
// DM_ERR_BADARG without closing anything, since the DM_QUIT that follows still succeeds. Once
// closed, the key is refused with DM_ERR_BADKEY.
TEST_F(Projects, CloseModes) {
    DmProjectKey *key = open_project();
    EXPECT_EQ(dmCloseProject(key, DM_CONTINUE), 0);
    EXPECT_EQ(_dmValidProjectKey(key), 0);
    for (int mode : {3, -1}) {
        ts::clear_hook_calls();
        EXPECT_EQ(dmCloseProject(key, mode), -1);
        EXPECT_EQ(dmerrno, DM_ERR_BADARG);
        EXPECT_EQ(hooks(), std::vector<std::string>{"dmCloseProject"});
    }
    EXPECT_EQ(dmCloseProject(key, DM_QUIT), 0);
    ts::clear_hook_calls();
    EXPECT_EQ(dmCloseProject(key, DM_COMPLETE), -1);
    EXPECT_EQ(dmerrno, DM_ERR_BADKEY);
    EXPECT_EQ(hooks(), std::vector<std::string>{"dmCloseProject"});
    EXPECT_EQ(dmCloseProject(nullptr, DM_COMPLETE), -1);
}

// Indices follow the opening order, 0 to 2. Closing index 0 moves the last entry into its slot, so
// keys[2] becomes 0 while keys[1] keeps its index and can still be found by path.
TEST_F(Projects, TableStaysCompactAsHandlesClose) {
    std::vector<DmProjectKey *> keys;
    for (int i = 0; i < 3; ++i) {
        ts::Project p(tmp_ / ("p" + std::to_string(i)));
        keys.push_back(dmOpenProject(p.path().c_str(), DM_PROJ_READ));
        ASSERT_NE(keys.back(), nullptr);
        EXPECT_EQ(keys.back()->index, i);
    }
    dmCloseProject(keys[0], DM_COMPLETE);
    EXPECT_EQ(keys[2]->index, 0);  // the last entry fills the gap
    EXPECT_EQ(_dmValidProjectKey(keys[2]), 0);
    EXPECT_EQ(_dmValidProjectKey(keys[1]), 0);
    EXPECT_EQ(_dmFindProject(keys[1]->abspath), keys[1]);
}

TEST_F(Projects, HundredTwentyNinthProjectIsFatal) {
    // The 129 projects are created before the fork, so in the child a null result (exit code 99)
    // can only be a failed open. The 129th open exceeds the table and ends the child with 2.
    for (int i = 0; i < 129; ++i) ts::Project(tmp_ / ("p" + std::to_string(i)));
    auto r = ts::run_in_child([&] {
        for (int i = 0; i < 129; ++i)
            if (!dmOpenProject((tmp_ / ("p" + std::to_string(i))).c_str(), DM_PROJ_READ)) _exit(99);
    });
    EXPECT_EQ(r.exit_code(), 2);
    EXPECT_EQ(r.err, "fatal error in function _dmMk_projectkey: too many open projects\n");
}

struct NameCase {
    const char *release;
    std::string name;
    // 0 means valid; -1 means refused, with DM_ERR_BADNAME and a hook call with the name; 1 means
    // too long and cut in place.
    int result;
    std::string after;  // the name after the test (cut when result is 1)
};

// Release 3 wants a letter first, then letters, digits or underscores, and it examines and keeps
// at most 14 characters. Release 301 accepts printable text without '/', other than "", "." and
// "..", and cuts at 32. Release 302 cuts at 255.
const std::vector<NameCase> name_cases = {
    {"3", "a_1", 0, "a_1"},
    {"3", "Z", 0, "Z"},
    {"3", "1a", -1, "1a"},
    {"3", "", -1, ""},
    {"3", "a-b", -1, "a-b"},
    {"3", "a b", -1, "a b"},
    {"3", std::string(20, 'a'), 1, std::string(14, 'a')},
    {"3", std::string(14, 'a'), 0, std::string(14, 'a')},
    {"3", std::string(14, 'a') + "-", 1, std::string(14, 'a')},  // only 14 are examined
    {"301", "a b-c.1", 0, "a b-c.1"},
    {"301", "1st", 0, "1st"},
    {"301", "a/b", -1, "a/b"},
    {"301", "", -1, ""},
    {"301", ".", -1, "."},
    {"301", "..", -1, ".."},
    {"301", "...", 0, "..."},
    {"301", "tab\there", -1, "tab\there"},
    {"301", std::string(40, 'x'), 1, std::string(32, 'x')},
    {"302", std::string(40, 'x'), 0, std::string(40, 'x')},
    {"302", std::string(256, 'x'), 1, std::string(255, 'x')},
};

TEST_F(Projects, NameRulesPerRelease) {
    for (const char *release : {"3", "301", "302"}) {
        ts::Dmrc rc;
        rc.release = release;
        ts::Project p(tmp_ / (std::string("r") + release), rc);
        DmProjectKey *key = dmOpenProject(p.path().c_str(), DM_PROJ_READ);
        ASSERT_NE(key, nullptr);
        for (const NameCase &c : name_cases) {
            if (std::string(c.release) != release) continue;
            SCOPED_TRACE(std::string(release) + " '" + c.name + "'");
            ts::clear_hook_calls();
            // A copy is made so that _dmTestName can cut it through data(); the cut writes a
            // terminator without changing the string's size, so the check reads it back through
            // c_str().
            std::string name = c.name;
            EXPECT_EQ(_dmTestName(key, name.data()), c.result);
            EXPECT_EQ(std::string(name.c_str()), c.after);
            EXPECT_EQ(hooks(), c.result < 0 ? std::vector<std::string>{c.name}
                                            : std::vector<std::string>{});
            if (c.result < 0) {
                EXPECT_EQ(dmerrno, DM_ERR_BADNAME);
            }
        }
    }
    ts::clear_hook_calls();
    // A null name is refused, and the hook is given the text "NULL".
    EXPECT_EQ(_dmValidName(nullptr), -1);
    EXPECT_EQ(hooks(), std::vector<std::string>{"NULL"});
}

// --------------------------------------------------- host-name prefix

// Root-level directories of one test, removed at the end.
struct RootDirs {
    std::vector<std::string> dirs;
    // Removes the root-level trees in the destructor, so they also go when an assertion ends the
    // test early.
    ~RootDirs() {
        for (const std::string &d : dirs) ts::remove_tree(d);
    }
};

TEST(HostPrefix, StrippedFromProjectsBelowTheHostDirectory) {
    // A host name of exactly 16 characters, unique to this run.
    char host[17];
    // "okvh" plus twelve digits gives exactly 16 characters, and the buffer has room for the
    // terminator; the process id makes the name unique to this run.
    std::snprintf(host, sizeof host, "okvh%012d", static_cast<int>(getpid()));
    const std::string h = std::string("/") + host;
    ts::TempDir tmp;
    const std::string t = ts::real_path(tmp.path());
    ts::Installation inst;
    RootDirs root{{h, h + "bet"}};
    // The project lives below /<host>; the same directory is reached without
    // the host component through a link, as on a shared file system.
    ts::Project p(h + t + "/p");
    symlink((h + t + "/p").c_str(), (t + "/p").c_str());
    ts::Project bet(h + "bet/p");
    ts::Project top(h);

    struct Case {
        std::string hostname, path, projpath, projname;
    };
    // The host component is stripped from projpath only when it is the whole first component and
    // more follows. A name of 20 characters is cut to 16 and still matches. "/<host>bet" and
    // "/<host>" itself are kept whole, and an empty host name strips nothing. abspath is always
    // the path that was opened.
    const std::vector<Case> cases = {
        {host, h + t + "/p", t + "/p", "p"},
        {host + std::string("tail"), h + t + "/p", t + "/p", "p"},  // cut to 16
        {host, h + "bet/p", h + "bet/p", "p"},
        {host, h, h, host},
        {"", h + t + "/p", h + t + "/p", "p"},
    };
    auto r = ts::run_in_child([&] {
        // A separate UTS namespace keeps sethostname inside the child; where one cannot be made,
        // the child prints "skip" and the test is skipped.
        if (unshare(CLONE_NEWUTS) != 0) {
            std::printf("skip");
            return;
        }
        setenv("OKVPATH", inst.path().c_str(), 1);
        for (const Case &c : cases) {
            if (sethostname(c.hostname.data(), c.hostname.size()) != 0) _exit(99);
            // The library is quit and started again after each host-name change, before the open.
            dmQuit();
            dmInit("t");
            DmProjectKey *key = dmOpenProject(c.path.c_str(), DM_PROJ_READ);
            // A failed open prints "-" fields, so each case still gives exactly one line to
            // compare.
            std::printf("%s|%s|%s\n", key ? key->abspath : "-", key ? key->projpath : "-",
                        key ? key->projname : "-");
        }
    });
    if (r.out == "skip") GTEST_SKIP() << "no UTS namespace";
    ASSERT_EQ(r.exit_code(), 0) << r.err;
    std::vector<std::string> lines = ts::split_lines(r.out);
    ASSERT_EQ(lines.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        EXPECT_EQ(lines[i], c.path + "|" + c.projpath + "|" + c.projname) << c.hostname;
    }
}

}  // namespace
