// Cell lists of views through dmGetMetaDesignData: tokens, the per-view
// caches of the project handle, the checks of view and handle, the limit;
// and the answers of the query types without a list of their own.
#include <string>
#include <vector>

#include "dmfixture.h"
#include "dmint.h"

namespace {

// Copies a null-terminated char* array into strings; a null list gives an empty vector.
std::vector<std::string> names(char **list) {
    std::vector<std::string> out;
    for (char **p = list; p && *p; ++p) out.push_back(*p);
    return out;
}

class CellList : public DmTest {
protected:
    void write_list(const std::string &view, const std::string &text) {
        ts::write_file(project_ / (view + "/celllist"), text);
    }
    // The reply comes back as void* and is cast to the array of names it holds for this query
    // type.
    char **query(DmProjectKey *key, const char *view) {
        return static_cast<char **>(dmGetMetaDesignData(DM_META_CELLLIST, key, view));
    }
};

TEST_F(CellList, ReadsNamesSeparatedByBlanksTabsAndLineEnds) {
    // 300 is past the length a name keeps: 271 x's survive, the rest up to the blank is skipped,
    // and y is still read as the next name.
    const std::string long_name(300, 'x');
    const struct {
        std::string text;
        std::vector<std::string> names;
    } cases[] = {
        {"a b\nc\n", {"a", "b", "c"}},
        {"", {}},
        {" \t\n\n", {}},
        {"\ta\r\n\n  b", {"a", "b"}},
        {long_name + " y\n", {std::string(271, 'x'), "y"}},  // cut, the rest consumed
    };
    DmProjectKey *key = open_project();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        write_list("layout", c.text);
        char **list = query(key, "layout");
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(names(list), c.names);
        // The returned array is the very pointer cached on the handle for that view.
        EXPECT_EQ(key->celllist[DM_LAYOUT], list);
    }
    EXPECT_TRUE(hooks().empty());
}

TEST_F(CellList, EachQueryReplacesOnlyTheCacheOfItsView) {
    DmProjectKey *key = open_project();
    write_list("layout", "a\n");
    write_list("circuit", "b\n");
    // The first layout list is replaced by the later query, while the circuit pointer must stay
    // the same.
    query(key, "layout");
    char **circuit = query(key, "circuit");
    write_list("layout", "x y\n");
    char **layout = query(key, "layout");
    EXPECT_EQ(names(layout), (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(key->celllist[DM_LAYOUT], layout);
    EXPECT_EQ(key->celllist[DM_CIRCUIT], circuit);
    EXPECT_EQ(names(circuit), std::vector<std::string>{"b"});

    // A failing query leaves its view without a list.
    ts::remove_tree(project_ / "layout/celllist");
    EXPECT_EQ(query(key, "layout"), nullptr);
    EXPECT_EQ(key->celllist[DM_LAYOUT], nullptr);
    EXPECT_EQ(key->celllist[DM_CIRCUIT], circuit);
}

TEST_F(CellList, ListQueriesCheckViewThenHandle) {
    DmProjectKey *key = open_project();
    // A value-initialized handle that dmOpenProject never returned.
    DmProjectKey stranger{};
    ts::remove_tree(project_ / "floorplan/celllist");
    const struct {
        int type;
        DmProjectKey *key;
        const char *view;
        int err;
        const char *hook;
    } cases[] = {
        {DM_META_CELLLIST, key, "schematic", DM_ERR_BADVIEW, "schematic"},
        {DM_META_CELLLIST, &stranger, "schematic", DM_ERR_BADVIEW, "schematic"},
        {DM_META_CELLLIST, &stranger, "layout", DM_ERR_BADKEY, "project key"},
        {DM_META_CELLLIST, key, "floorplan", DM_ERR_NOCELLLIST, "_dmCelllist"},
        {DM_META_IMPORTED, key, "Layout", DM_ERR_BADVIEW, "Layout"},
        {DM_META_IMPORTED, &stranger, "circuit", DM_ERR_BADKEY, "project key"},
        {DM_META_IMPORTED, key, "circuit", DM_ERR_NOIMPORTLIST, "_dmImportedCelllist"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.hook);
        ts::clear_hook_calls();
        EXPECT_EQ(dmGetMetaDesignData(c.type, c.key, c.view), nullptr);
        EXPECT_EQ(dmerrno, c.err);
        EXPECT_EQ(hooks(), std::vector<std::string>{c.hook});
    }
}

TEST_F(CellList, MoreThan5120NamesEndTheProcess) {
    DmProjectKey *key = open_project();
    std::string text;
    for (int i = 0; i < DM_MAXCELLS; ++i) text += "c" + std::to_string(i) + "\n";
    write_list("layout", text);
    // DM_MAXCELLS names are read in full, 5120 of them; one more ends the process, so that query
    // runs in a child and must exit with code 2.
    EXPECT_EQ(names(query(key, "layout")).size(), 5120u);

    write_list("layout", text + "one_more\n");
    ts::ChildResult r = ts::run_in_child([&] { query(key, "layout"); });
    EXPECT_EQ(r.exit_code(), 2);
    EXPECT_EQ(r.err, "fatal error in function _dmCelllist: too many cells\n");
}

TEST_F(CellList, OtherQueryTypesAnswerWithoutReporting) {
    DmProjectKey *key = open_project();
    for (int type : {5, 6, 10, -1, 100}) {
        // 99 is set so that any write to dmerrno by these types would show.
        dmerrno = 99;
        EXPECT_EQ(dmGetMetaDesignData(type, key, "layout"), nullptr) << type;
        EXPECT_EQ(dmerrno, 99);
    }
    // DM_META_CELLEQ answers with an array whose first entry is null, an empty list that is freed
    // with free below.
    auto **equivalences =
        static_cast<char **>(dmGetMetaDesignData(DM_META_CELLEQ, key, "a", "b", "c"));
    ASSERT_NE(equivalences, nullptr);
    EXPECT_EQ(equivalences[0], nullptr);
    std::free(equivalences);  // the caller's
    EXPECT_TRUE(hooks().empty());
}

}  // namespace
