// Process data: process-list lookups and the process-directory cache, the
// maskdata forms with their error lines and numbers, and the sharing of one
// mask table between projects of one process id.
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dmfixture.h"
#include "dmint.h"

namespace {

// Adds to the shared fixture a way to open extra projects whose .dmrc names either a numeric
// process id or a process directory path; the tests below use both forms.
class ProcessData : public DmTest {
protected:
    // A project below the test directory whose .dmrc names process.
    DmProjectKey *open_with(const std::string &name, const std::string &process) {
        ts::Dmrc rc;
        rc.process = process;
        ts::Project p(tmp_ / name, rc);
        DmProjectKey *key = dmOpenProject(p.path().c_str(), DM_PROJ_READ);
        // EXPECT rather than ASSERT because gtest's ASSERT macros can only be used in functions
        // returning void; on failure the helper still returns the null key and the name in the
        // message identifies which project failed.
        EXPECT_NE(key, nullptr) << name;
        return key;
    }
    std::string process_dir(const std::string &name) const { return inst_.process_dir(name); }
};

// Copies the first nomasks entries of mask_name so a table can be compared with a vector literal
// in one assertion; it trusts nomasks to lie within the arrays.
std::vector<std::string> mask_names(const DmProcessData *p) {
    std::vector<std::string> names;
    for (int i = 0; i < p->nomasks; ++i) names.push_back(p->mask_name[i]);
    return names;
}

// The first call reads maskdata and stores the table on key->process; overwriting the file with
// garbage afterwards shows that a second call returns the stored pointer without reading the file
// again.
TEST_F(ProcessData, ReadsTheMaskTableOfTheProjectsProcessOnce) {
    DmProjectKey *key = open_project();
    DmProcessData *p = _dmGetProcess(key);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->nomasks, 4);
    EXPECT_STREQ(p->name, "testproc");
    EXPECT_STREQ(p->text1, "test process");
    EXPECT_STREQ(p->text2, "masks");
    EXPECT_EQ(mask_names(p), (std::vector<std::string>{"od", "ps", "in", "cmf"}));
    EXPECT_EQ(p->mask_kind[2], 1);
    EXPECT_STREQ(p->mask_text[3], "cmf mask");
    // A freshly read table numbers mask_index in mask order, 0 to nomasks - 1.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(p->mask_index[i], i);
    EXPECT_EQ(key->process, p);
    ts::write_file(process_dir("testproc") + "/maskdata", "garbage\n");
    EXPECT_EQ(_dmGetProcess(key), p);  // kept, not read again
    EXPECT_TRUE(hooks().empty());
}

// Projects a and b both name id "1", which the fixture's process list maps to testproc; writing
// through a's table and reading 42 back through b shows they hold one object, not two equal
// copies.
TEST_F(ProcessData, ProjectsOfOneProcessIdShareTheTable) {
    DmProjectKey *a = open_with("a", "1");
    DmProjectKey *b = open_with("b", "1");
    DmProjectKey *own = open_with("own", process_dir("testproc"));
    DmProcessData *pa = _dmGetProcess(a);
    ASSERT_NE(pa, nullptr);
    pa->mask_index[0] = 42;  // the programs' scratch use
    DmProcessData *pb = _dmGetProcess(b);
    EXPECT_EQ(pb, pa);
    EXPECT_EQ(pb->mask_index[0], 42);
    // A project naming its process directory reads a table of its own.
    DmProcessData *po = _dmGetProcess(own);
    ASSERT_NE(po, nullptr);
    EXPECT_NE(po, pa);
    EXPECT_EQ(po->mask_index[0], 0);
    // A later project shares it while one holder is open.
    dmCloseProject(a, DM_COMPLETE);
    DmProjectKey *c = open_with("c", "1");
    EXPECT_EQ(_dmGetProcess(c), pa);
}

// One process-list scenario: the list text, the id looked up, and either the expected directory or
// the expected dmerrno and single hook call.
struct ListCase {
    const char *list;  // processlist text; nullptr: no processlist file
    int id;
    const char *dir;   // expected process directory name, or nullptr
    int err;
    const char *hook;  // "@list" and "@dir" stand for the list and directory paths
};

// Read together, the cases show that ids match only in plain form (07 is not 7), lines starting
// with # and lines giving an id without a directory are skipped, # ends a directory name, the
// first matching line wins, tabs separate fields, and a listed but missing directory or a missing
// list each fail with NOPROCDATA.
const ListCase list_cases[] = {
    {"7 seven\n", 7, "seven", 0, ""},
    {"07 seven\n", 7, nullptr, DM_ERR_BADPROCID, "_dmGetProcPath"},
    {"# 7 other\n#7 other\n7\n\n7 seven#comment trailing words\n", 7, "seven", 0, ""},
    {"7 seven\n7 other\n", 7, "seven", 0, ""},
    {"\t7\tseven\n", 7, "seven", 0, ""},
    {"8 seven\n", 7, nullptr, DM_ERR_BADPROCID, "_dmGetProcPath"},
    {"7 ghost\n", 7, nullptr, DM_ERR_NOPROCDATA, "@dir"},
    {nullptr, 7, nullptr, DM_ERR_NOPROCDATA, "@list"},
};

TEST_F(ProcessData, ProcessListLookups) {
    // Only seven and other are created, so the ghost entry names a directory that does not exist.
    ts::make_dirs(process_dir("seven"));
    ts::make_dirs(process_dir("other"));
    DmProjectKey *key = open_project();
    for (const ListCase &c : list_cases) {
        SCOPED_TRACE(c.list ? c.list : "(no list)");
        if (c.list)
            inst_.write_processlist(c.list);
        else
            unlink(inst_.processlist_path().c_str());
        // Without resetting the cache, the directory found in an earlier case would answer this
        // lookup, and hooks and dmerrno left over from that case would be checked here.
        _dmResetProcessCache();
        ts::clear_hook_calls();
        dmerrno = 0;
        char *path = _dmGetProcPath(c.id, "maskdata", key);
        if (c.dir) {
            ASSERT_NE(path, nullptr);
            EXPECT_EQ(std::string(path), process_dir(c.dir) + "/maskdata");
            EXPECT_TRUE(hooks().empty());
        } else {
            EXPECT_EQ(path, nullptr);
            EXPECT_EQ(dmerrno, c.err);
            // The placeholders are replaced here because the real list and directory paths are
            // only known once the fixture has set up its install tree.
            std::string hook = c.hook;
            if (hook == "@list") hook = inst_.processlist_path();
            if (hook == "@dir") hook = process_dir("ghost");
            EXPECT_EQ(hooks(), std::vector<std::string>{hook});
        }
    }
}

// Id "1" first resolves to testproc through the fixture's list; rewriting the list to map 1 to
// other does not change the next answer, because the cached directory is used.
TEST_F(ProcessData, DirectoryOfAProjectReplacesTheCachedLookup) {
    ts::make_dirs(process_dir("other"));
    DmProjectKey *byid = open_with("byid", "1");
    const std::string first = process_dir("testproc") + "/maskdata";
    EXPECT_EQ(std::string(_dmProcPath(byid, "maskdata")), first);
    // The cached directory serves the next lookup of the same id.
    inst_.write_processlist("1 other\n");
    EXPECT_EQ(std::string(_dmProcPath(byid, "maskdata")), first);
    // A project naming its directory gets that directory, whether the file
    // exists or not, and the next lookup by id reads the list again.
    ts::make_dirs(tmp_ / "procdir");
    // Opening a project that names its own directory, and asking it for a path, replaces the
    // cached entry, so the following lookup for byid reads the rewritten list and now gives other.
    DmProjectKey *bydir = open_with("bydir", tmp_ / "procdir");
    EXPECT_EQ(std::string(_dmProcPath(bydir, "mask_copies")), tmp_ / "procdir/mask_copies");
    EXPECT_EQ(std::string(_dmProcPath(byid, "maskdata")), process_dir("other") + "/maskdata");
    EXPECT_TRUE(hooks().empty());
}

// A failed read leaves key->process null, so each later call tries again: a missing file gives
// NOPROCDATA with the file path as hook, a header without masks gives PROCDATA, and a valid file
// finally succeeds and is stored.
TEST_F(ProcessData, FailedReadKeepsNoTableAndIsRetried) {
    DmProjectKey *key = open_project();
    const std::string maskdata = process_dir("testproc") + "/maskdata";
    unlink(maskdata.c_str());
    EXPECT_EQ(_dmGetProcess(key), nullptr);
    EXPECT_EQ(dmerrno, DM_ERR_NOPROCDATA);
    EXPECT_EQ(hooks(), std::vector<std::string>{maskdata});
    EXPECT_EQ(key->process, nullptr);

    ts::write_file(maskdata, "\"only a header\"\n");
    ts::clear_hook_calls();
    // Stderr is captured only to keep the parser's error lines out of the test output.
    testing::internal::CaptureStderr();
    EXPECT_EQ(_dmGetProcess(key), nullptr);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(dmerrno, DM_ERR_PROCDATA);
    EXPECT_EQ(hooks(), std::vector<std::string>{"_dmGetProcess"});

    ts::write_file(maskdata, ts::maskdata_text(ts::default_masks()));
    DmProcessData *p = _dmGetProcess(key);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(key->process, p);
}

// Id 9 has no line in the fixture's process list, so the lookup fails before any maskdata is read.
TEST_F(ProcessData, UnknownProcessIdFails) {
    DmProjectKey *key = open_with("p9", "9");
    EXPECT_EQ(_dmGetProcess(key), nullptr);
    EXPECT_EQ(dmerrno, DM_ERR_BADPROCID);
    EXPECT_EQ(hooks(), std::vector<std::string>{"_dmGetProcPath"});
}

// ----------------------------------------------------------- maskdata

struct MaskCase {
    // Label printed by SCOPED_TRACE.
    const char *name;
    std::string text;
    std::vector<std::string> masks;  // the first masks in mask order; empty: a format error
    // The line number expected in the "error in file" message; a count error reports the line
    // after the last one (2 for a two-line file).
    int error_line = 0;
    const char *count_message = nullptr;  // "illegal number of masks" line
    int nomasks = 0;                      // 0: as many as masks
};

// Nine integers, the number of integer fields a mask line needs; the "eight integers" case fails
// with eight.
const char *const ints = " 0 0 0 0 0 0 0 0 0";

// n mask lines named m0 to m(n-1), each with the nine integers.
std::string masks_of(int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += "m" + std::to_string(i) + ints + "\n";
    return text;
}

const std::vector<MaskCase> mask_cases = {
    {"unnumbered lines in file order",
     "# comment\n\n\"t1\" \"t2\"\n\na" + std::string(ints) + "\n# note\nb" + ints + "\nc" + ints + "\n",
     {"a", "b", "c"}},
    {"numbered lines out of order",
     "\"t\"\n2 c" + std::string(ints) + "\n  0 a" + ints + "\n1\tb" + ints + "\n",
     {"a", "b", "c"}},
    {"a number repeated", "\"t\"\n1 a" + std::string(ints) + "\n1 b" + ints + "\n", {}, 3},
    {"a number beyond the count", "\"t\"\n0 a" + std::string(ints) + "\n2 b" + ints + "\n", {}, 3},
    {"eight integers", "\"t\"\n# c\n\na" + std::string(ints) + "\nb 0 0 0 0 0 0 0 0\n", {}, 5},
    {"digits after a number leave the name", "\"t\"\na" + std::string(ints) + "\n1 2b" + ints + "\n",
     {"a", "b"}},
    {"an unnumbered name starting with a digit is a number",
     "\"t\"\n1x" + std::string(ints) + "\n0y" + ints + "\n", {"y", "x"}},
    {"an indented comment is read as a mask line",
     "\"t\"\na" + std::string(ints) + "\n  # note\nb" + ints + "\n", {}, 3},
    {"a header without quotes", "header\na" + std::string(ints) + "\n", {}, 1},
    {"a header with an unclosed second text", "\"t1\" \"t2\na" + std::string(ints) + "\n", {}, 1},
    {"no header at all", "# only\n\n", {}, 3},
    {"an unclosed mask text", "\"t\"\na" + std::string(ints) + " \"text\n", {}, 2},
    {"a name of 32 characters", "\"t\"\n" + std::string(32, 'n') + ints + "\n",
     {std::string(32, 'n')}},
    {"a name of 33 characters", "\"t\"\n" + std::string(33, 'n') + ints + "\n", {}, 2},
    {"an integer out of range", "\"t\"\na 0 0 0 0 0 0 0 0 99999999999\n", {}, 2},
    {"no mask lines", "\"t\"\n# none\n", {}, 3, "illegal number of masks, nomasks = 0"},
    {"512 masks", "\"t\"\n" + masks_of(512), {"m0"}, 0, nullptr, 512},
    {"513 masks", "\"t\"\n" + masks_of(513), {}, 515, "illegal number of masks, nomasks = 513"},
};

// The table's name is the last directory of the path, here "proc"; a success compares only as many
// leading names as the case lists, so the 512-mask case checks just m0.
TEST_F(ProcessData, MaskdataForms) {
    const std::string dir = tmp_ / "proc";
    const std::string path = dir + "/maskdata";
    ts::make_dirs(dir);
    for (const MaskCase &c : mask_cases) {
        SCOPED_TRACE(c.name);
        ts::write_file(path, c.text);
        ts::clear_hook_calls();
        dmerrno = 0;
        testing::internal::CaptureStderr();
        DmProcessData *p = _dmReadMaskdata(path.c_str());
        std::string err = testing::internal::GetCapturedStderr();
        if (!c.masks.empty()) {
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(err, "");
            EXPECT_STREQ(p->name, "proc");
            EXPECT_EQ(p->nomasks, c.nomasks ? c.nomasks : static_cast<int>(c.masks.size()));
            std::vector<std::string> names = mask_names(p);
            names.resize(std::min(names.size(), c.masks.size()));
            EXPECT_EQ(names, c.masks);
            for (int i = 0; i < p->nomasks; ++i) EXPECT_EQ(p->mask_index[i], i);
            EXPECT_TRUE(hooks().empty());
            continue;
        }
        EXPECT_EQ(p, nullptr);
        EXPECT_EQ(dmerrno, DM_ERR_PROCDATA);
        EXPECT_EQ(hooks(), std::vector<std::string>{"_dmGetProcess"});
        // A failure writes an optional count line, then the "error in file" line, to stderr.
        std::string expected = c.count_message ? std::string(c.count_message) + "\n" : "";
        expected += "error in file '" + path + "' at line " + std::to_string(c.error_line) + "\n";
        EXPECT_EQ(err, expected);
    }
}

TEST_F(ProcessData, MaskLineFieldsAndTexts) {
    // Running from the test directory lets a bare relative path be passed, whose missing directory
    // part makes name empty.
    ts::CwdGuard cwd(tmp_.path());
    const std::string path = "maskdata";
    // The header takes the first two quoted texts and skips the bare word and any further text; a
    // mask line is an optional number, the name, nine integers stored as kind, v2, v3 and the p1,
    // p2 and p3 pairs, then an optional quoted text, with any later word ignored.
    ts::write_file(path,
                   "\"first\" x \"second\" \"ignored\"\n"
                   "0 m1 1 2 3 4 5 6 7 8 9 \"a mask\" rest\n"
                   "m2\t-1\t0 0 0 0 0 0 0 0\n");
    DmProcessData *p = _dmReadMaskdata(path.c_str());
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->name, "");  // a path without a directory part
    EXPECT_STREQ(p->text1, "first");
    EXPECT_STREQ(p->text2, "second");
    EXPECT_EQ(p->nomasks, 2);
    EXPECT_STREQ(p->mask_name[0], "m1");
    EXPECT_EQ((std::vector<int>{p->mask_kind[0], p->mask_v2[0], p->mask_v3[0], p->mask_p1[0][0],
                                p->mask_p1[0][1], p->mask_p2[0][0], p->mask_p2[0][1],
                                p->mask_p3[0][0], p->mask_p3[0][1]}),
              (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_STREQ(p->mask_text[0], "a mask");
    EXPECT_EQ(p->mask_kind[1], -1);
    EXPECT_STREQ(p->mask_text[1], "");

    // A header with one quoted text leaves text2 empty.
    ts::write_file(path, "\"only\"\nm 0 0 0 0 0 0 0 0 0\n");
    p = _dmReadMaskdata(path.c_str());
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->text2, "");
}

// An unreadable file reports NOPROCDATA with hook "_dmGetProcess", while the same missing file
// reached through _dmGetProcess, as tested above, reports its path.
TEST_F(ProcessData, UnreadableMaskdataFails) {
    EXPECT_EQ(_dmReadMaskdata((tmp_ / "missing").c_str()), nullptr);
    EXPECT_EQ(dmerrno, DM_ERR_NOPROCDATA);
    EXPECT_EQ(hooks(), std::vector<std::string>{"_dmGetProcess"});
}

}  // namespace
