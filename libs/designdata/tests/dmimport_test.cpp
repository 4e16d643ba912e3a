// Imported-cell lists: the split of a line at its first two blanks, the
// refused lines, the environment expansion of the remote path, the limit.
#include <string>
#include <vector>

#include "dmfixture.h"
#include "dmint.h"

namespace {

using Entry = std::vector<std::string>;  // local, remote, path

// Every query asks for the layout view's imported list through dmGetMetaDesignData, and the tests
// check that the array it returns is the same one the key keeps in implist[DM_LAYOUT].
class ImportedList : public DmTest {
protected:
    void write_list(const std::string &text) { ts::write_file(project_ / "layout/quenlitlist", text); }
    DmImportedCell **query(DmProjectKey *key) {
        return static_cast<DmImportedCell **>(dmGetMetaDesignData(DM_META_IMPORTED, key, "layout"));
    }
    // The walk stops at a null list as well as at the null entry ending the array, so a failed
    // query compares as no entries.
    static std::vector<Entry> entries(DmImportedCell **list) {
        std::vector<Entry> out;
        for (DmImportedCell **p = list; p && *p; ++p)
            out.push_back({(*p)->local_name, (*p)->remote_name, (*p)->remote_path});
        return out;
    }
};

TEST_F(ImportedList, SplitsEachLineAtItsFirstTwoBlanks) {
    // With its two blanks this line is 1500 + 1 + 514 + 1 + 1054 = 3070 characters before the line
    // feed, the longest the cases accept. One more local character is refused in the next test.
    const std::string local(1500, 'l'), remote(514, 'r'), path(1054, 'p');
    const struct {
        std::string text;
        std::vector<Entry> entries;
    } cases[] = {
        {"a b /p/q\nc d /r\n", {{"a", "b", "/p/q"}, {"c", "d", "/r"}}},
        {"a b /p with blanks \n", {{"a", "b", "/p with blanks "}}},
        {"a  /p\n", {{"a", "", "/p"}}},
        {"a\tb c d\te\n", {{"a\tb", "c", "d\te"}}},
        {"a b \n", {{"a", "b", ""}}},
        {"", {}},
        {local + " " + remote + " " + path + "\n", {{local, remote, path}}},  // 3070 characters
        {"a b " + std::string(1055, 'p') + "\n", {{"a", "b", std::string(1055, 'p')}}},
    };
    // One key serves all cases, and each query reads again the file written just before it. The
    // check that implist matches the result shows the cached list is replaced each time.
    DmProjectKey *key = open_project();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        write_list(c.text);
        DmImportedCell **list = query(key);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(entries(list), c.entries);
        EXPECT_EQ(key->implist[DM_LAYOUT], list);
    }
    EXPECT_TRUE(hooks().empty());
}

TEST_F(ImportedList, RefusesLinesWithoutBlanksOrLineFeed) {
    const std::string local(1501, 'l'), remote(514, 'r'), path(1054, 'p');
    const std::string cases[] = {
        "a b c",                                       // last line without its line feed
        "a b c\nd e f",                                //
        "a b\n",                                       // one blank only
        "ab\n",                                        //
        "a b c\n\n",                                   // an empty line
        local + " " + remote + " " + path + "\n",      // 3071 characters
        "a b " + std::string(1056, 'p') + "\n",        // expanded path too long
    };
    DmProjectKey *key = open_project();
    for (const std::string &text : cases) {
        SCOPED_TRACE(text.substr(0, 40));
        // Loading a good list first lets the check on implist show that a refused file also drops
        // the list kept from the earlier query.
        write_list("x y z\n");
        ASSERT_NE(query(key), nullptr);
        write_list(text);
        ts::clear_hook_calls();
        EXPECT_EQ(query(key), nullptr);
        EXPECT_EQ(dmerrno, DM_ERR_BADFORMAT);
        EXPECT_EQ(hooks(), std::vector<std::string>{"_dmImportedCelllist"});
        EXPECT_EQ(key->implist[DM_LAYOUT], nullptr);
    }
}

// "$$" yields a single dollar, and braces end a name so the following "x" stays. An unset variable
// expands to nothing and is reported through the hook, while dmerrno stays at the 99 set before
// the query.
TEST_F(ImportedList, RemotePathsAreExpandedFromTheEnvironment) {
    env_.set("OKVTEST_LIB", "/libs").unset("OKVTEST_UNSET");
    DmProjectKey *key = open_project();
    write_list("x y $OKVTEST_LIB/p\nz w ${OKVTEST_LIB}x/$$q\nu v /a/$OKVTEST_UNSET/b\n");
    dmerrno = 99;
    EXPECT_EQ(entries(query(key)), (std::vector<Entry>{{"x", "y", "/libs/p"},
                                                       {"z", "w", "/libsx/$q"},
                                                       {"u", "v", "/a//b"}}));
    EXPECT_EQ(hooks(), std::vector<std::string>{
                           "_dmProjectlist: The environment variable \"OKVTEST_UNSET\" is not set!"});
    EXPECT_EQ(dmerrno, 99);
}

// Exactly DM_MAXCELLS entries (5120) are accepted. One more ends the process with exit code 2 and
// a fatal message, so that query runs in a child process.
TEST_F(ImportedList, MoreThan5120EntriesEndTheProcess) {
    DmProjectKey *key = open_project();
    std::string text;
    for (int i = 0; i < DM_MAXCELLS; ++i) text += "c" + std::to_string(i) + " r /lib\n";
    write_list(text);
    EXPECT_EQ(entries(query(key)).size(), 5120u);

    write_list(text + "one more /lib\n");
    ts::ChildResult r = ts::run_in_child([&] { query(key); });
    EXPECT_EQ(r.exit_code(), 2);
    EXPECT_EQ(r.err, "fatal error in function _dmImportedCelllist: too many imported cells\n");
}

TEST(ExpandEnv, DollarReferencesAndTheirEnds) {
    ts::EnvGuard env;
    env.set("OKVTEST_V", "val").set("OKVTEST SP", "blank").unset("OKVTEST_Vb");
    const std::string unset = "_dmProjectlist: The environment variable \"";
    const struct {
        const char *text;
        const char *expanded;
        // An empty string marks a reference whose name is empty, such as a trailing "$" or "${}",
        // which is still reported.
        const char *unset_name;  // the variable reported as not set, if any
    } cases[] = {
        {"$$x", "$x", nullptr},
        {"$$$$", "$$", nullptr},
        {"$$OKVTEST_V", "$OKVTEST_V", nullptr},
        {"${OKVTEST_V}/rest", "val/rest", nullptr},
        {"$OKVTEST_V-x", "val-x", nullptr},
        {"${OKVTEST_V", "val", nullptr},
        {"${OKVTEST SP}!", "blank!", nullptr},
        {"a$OKVTEST_Vb", "a", "OKVTEST_Vb"},
        {"ab$", "ab", ""},
        {"$-x", "-x", ""},
        {"${}y", "y", ""},
    };
    // A bare name ends at the first character such as '-' or '.', an unclosed brace takes the rest
    // of the text, and braces let a name hold a blank.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        ts::clear_hook_calls();
        const char *out = _dmExpandEnv(c.text);
        ASSERT_NE(out, nullptr);
        EXPECT_STREQ(out, c.expanded);
        std::vector<std::string> expected;
        if (c.unset_name) expected.push_back(unset + c.unset_name + "\" is not set!");
        EXPECT_EQ(ts::hook_calls(), expected);
    }
    // 1055 characters is the longest result accepted. A 1053-character value plus "..." makes 1056
    // and fails like the 1056-character plain text.
    EXPECT_EQ(_dmExpandEnv(nullptr), nullptr);
    EXPECT_EQ(std::string(_dmExpandEnv(std::string(1055, 'a').c_str())), std::string(1055, 'a'));
    EXPECT_EQ(_dmExpandEnv(std::string(1056, 'a').c_str()), nullptr);
    env.set("OKVTEST_V", std::string(1053, 'v'));
    EXPECT_EQ(_dmExpandEnv("$OKVTEST_V..."), nullptr);
}

// The cursor moves past the whole 1100-character name, but only its first 1023 characters are
// returned. In the braced form the closing brace is consumed too.
TEST(ExpandEnv, LongNamesAreCutButConsumedWhole) {
    const std::string text = std::string(1100, 'N') + "/rest";
    const char *cursor = text.c_str();
    EXPECT_EQ(std::string(_dmEnvName(&cursor)), std::string(1023, 'N'));
    EXPECT_STREQ(cursor, "/rest");
    const char braced[] = "{a}b";
    cursor = braced;
    EXPECT_STREQ(_dmEnvName(&cursor), "a");
    EXPECT_STREQ(cursor, "b");
}

}  // namespace
