// The project list: tokens, skipped comment tokens, the shared array and
// its limit.
#include <string>
#include <vector>

#include "dmfixture.h"
#include "dmint.h"

namespace {

// write_list replaces projlist in the project directory. query asks for the list, which comes back
// as a null-ended array of strings.
class ProjectList : public DmTest {
protected:
    void write_list(const std::string &text) { ts::write_file(project_ / "projlist", text); }
    char **query(DmProjectKey *key) {
        return static_cast<char **>(dmGetMetaDesignData(DM_META_PROJLIST, key));
    }
    // A null list gives an empty vector, so a failed query compares as no paths.
    static std::vector<std::string> paths(char **list) {
        std::vector<std::string> out;
        for (char **p = list; p && *p; ++p) out.push_back(*p);
        return out;
    }
};

// Tokens are split on spaces, tabs and newlines. A token starting with '#' is dropped alone, not
// the rest of its line. A token longer than 1023 characters is cut to 1023. Empty text gives an
// empty but non-null list.
TEST_F(ProjectList, ReadsPathsAndSkipsCommentTokensAlone) {
    const struct {
        std::string text;
        std::vector<std::string> paths;
    } cases[] = {
        {"# a b\n#c d\n", {"a", "b", "d"}},
        {"/p1\t/p2\n/p 3", {"/p1", "/p2", "/p", "3"}},
        {std::string(1100, 'p') + "\n/q\n", {std::string(1023, 'p'), "/q"}},
        {"/only\n", {"/only"}},  // shorter than the list before it
        {"", {}},
    };
    DmProjectKey *key = open_project();
    char **first = nullptr;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        write_list(c.text);
        char **list = query(key);
        ASSERT_NE(list, nullptr);
        if (!first) first = list;
        // Every query refills the same array, so a shorter list after a longer one must end at its
        // own null, with no stale paths behind it.
        EXPECT_EQ(list, first);  // one library-wide array
        EXPECT_EQ(paths(list), c.paths);
    }
    EXPECT_TRUE(hooks().empty());
}

TEST_F(ProjectList, MissingListIsReported) {
    DmProjectKey *key = open_project();
    EXPECT_EQ(query(key), nullptr);
    EXPECT_EQ(dmerrno, DM_ERR_NOPROJLIST);
    EXPECT_EQ(hooks(), std::vector<std::string>{"_dmProjectlist: no projlist"});
}

// Comment tokens are not counted against the limit. 127 paths fit, and a 128th ends the process
// with exit code 2, so that query runs in a child process.
TEST_F(ProjectList, MoreThan127PathsEndTheProcess) {
    DmProjectKey *key = open_project();
    std::string text = "#comment #tokens\n";
    for (int i = 0; i < 127; ++i) text += "/p" + std::to_string(i) + "\n";
    write_list(text);
    EXPECT_EQ(paths(query(key)).size(), 127u);

    write_list(text + "/one_more\n");
    ts::ChildResult r = ts::run_in_child([&] { query(key); });
    EXPECT_EQ(r.exit_code(), 2);
    EXPECT_EQ(r.err, "fatal error in function _dmProjectlist: too many projects\n");
}

}  // namespace
