// Tests of the hierarchy queries on small trees: fathers newest first with
// the restarting iterator, imported cells, missing "mc" files and circuit
// primitives, the root test with self-calls, repeated and unusable list
// entries, and the root test of a whole list held to the test of one cell
// on generated libraries.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dmfixture.h"
#include "dmint.h"

namespace {

class Hierarchy : public DmTest {
protected:
    // Writes cell's "mc" in view with one model call per callee.
    void write_calls(const std::string &view, const std::string &cell,
                     const std::vector<std::string> &callees) {
        ts::make_dirs(project_ / view + "/" + cell);
        DmProjectKey project{};
        project.release = 302;
        DmCellKey ckey{};
        ckey.project = &project;
        DmStreamKey skey{};
        skey.key = &ckey;
        skey.fp = std::fopen((project_ / view + "/" + cell + "/mc").c_str(), "wb");
        ASSERT_NE(skey.fp, nullptr);
        for (const std::string &callee : callees) {
            if (view == "layout") {
                geo_mc = {};
                std::strcpy(geo_mc.cell_name, callee.c_str());
                ASSERT_EQ(dmPutDesignData(&skey, GEO_MC), 0);
            } else if (view == "circuit") {
                cir_mc = {};
                std::strcpy(cir_mc.cell_name, callee.c_str());
                ASSERT_EQ(dmPutDesignData(&skey, CIR_MC), 0);
            } else {
                flp_mc = {};
                std::strcpy(flp_mc.cell_name, callee.c_str());
                ASSERT_EQ(dmPutDesignData(&skey, FLP_MC), 0);
            }
        }
        std::fclose(skey.fp);
    }
    void set_list(const std::string &view, const std::string &cells) {
        ts::write_file(project_ / view + "/celllist", cells);
    }
    // The fathers the iterator returns up to its first NULL.
    std::vector<std::string> fathers(DmProjectKey *key, const char *cell, const char *view) {
        std::vector<std::string> names;
        while (char *name = _dmFatherCell(key, cell, view)) names.push_back(name);
        return names;
    }
};

TEST_F(Hierarchy, FathersComeNewestFirstAndTheIteratorRestarts) {
    for (const char *view : {"layout", "circuit", "floorplan"}) {
        SCOPED_TRACE(view);
        set_list(view, "A B\nC\nD\n");
        ts::write_file(project_ / view + "/quenlitlist", "I i /lib\n");
        write_calls(view, "A", {"B", "I", "B", "nowhere"});
        write_calls(view, "B", {});
        write_calls(view, "C", {"B", "C"});
        write_calls(view, "D", {});
    }
    DmProjectKey *key = open_project();
    for (const char *view : {"layout", "circuit", "floorplan"}) {
        SCOPED_TRACE(view);
        EXPECT_EQ(fathers(key, "B", view), (std::vector<std::string>{"C", "A"}));
        EXPECT_EQ(dmerrno, DM_ERR_NOFATHER);
        EXPECT_STREQ(_dmFatherCell(key, "B", view), "C");  // started over
        EXPECT_EQ(fathers(key, "D", view), std::vector<std::string>{});
        EXPECT_EQ(fathers(key, "I", view), std::vector<std::string>{"A"});
        EXPECT_EQ(fathers(key, "C", view), std::vector<std::string>{"C"});
        EXPECT_STREQ(static_cast<char *>(dmGetMetaDesignData(DM_META_FATHER, key, "I", view)), "A");
    }
    EXPECT_TRUE(hooks().empty());
    EXPECT_EQ(_dmFatherCell(key, "X", "layout"), nullptr);
    EXPECT_EQ(dmerrno, DM_ERR_NOCELL);
    EXPECT_EQ(_dmFatherCell(key, "B", "schematic"), nullptr);
    EXPECT_EQ(dmerrno, DM_ERR_BADVIEW);
    EXPECT_EQ(hooks(), (std::vector<std::string>{"_dmFatherCell: X", "schematic"}));
}

TEST_F(Hierarchy, FatherTableNeedsTheModelCallsOfEveryCell) {
    // A circuit primitive has "fterm" and no "mc"; a layout cell without
    // "mc" fails the build; unusable list entries are never read.
    set_list("circuit", "prim top\n..\nx/y\n");
    ts::write_file(project_ / "circuit/quenlitlist", "");
    ts::make_dirs(project_ / "circuit/prim");
    ts::write_file(project_ / "circuit/prim/fterm", "");
    write_calls("circuit", "top", {"prim"});
    set_list("layout", "a b\n");
    ts::write_file(project_ / "layout/quenlitlist", "");
    write_calls("layout", "a", {"b"});
    ts::make_dirs(project_ / "layout/b");
    DmProjectKey *key = open_project();
    EXPECT_EQ(fathers(key, "prim", "circuit"), std::vector<std::string>{"top"});
    EXPECT_TRUE(hooks().empty());

    EXPECT_EQ(_dmFatherCell(key, "b", "layout"), nullptr);
    EXPECT_EQ(dmerrno, DM_ERR_OPENFILE);
    const std::string path = std::string(key->projpath) + "/layout/b/mc";
    EXPECT_EQ(hooks(), std::vector<std::string>{"_dmFatherCell: " + path});

    ts::clear_hook_calls();
    std::remove((project_ / "floorplan/quenlitlist").c_str());
    EXPECT_EQ(_dmFatherCell(key, "a", "floorplan"), nullptr);
    EXPECT_EQ(dmerrno, DM_ERR_NOIMPORTLIST);
}

TEST_F(Hierarchy, RootTestAgainstAList) {
    write_calls("layout", "A", {"B"});
    write_calls("layout", "B", {});
    write_calls("layout", "C", {"C"});
    struct Case {
        std::vector<std::string> list;
        const char *cell;
        int result;
        std::string hook;
    };
    const Case cases[] = {
        {{"A", "B", "C"}, "A", 1, ""},
        {{"A", "B", "C"}, "B", 0, ""},
        {{"A", "B", "C"}, "C", 1, ""},  // calls only itself
        {{"C", "C"}, "C", 0, ""},       // the second entry is read like any other
        {{"B", "A", "nomc"}, "B", 0, ""},  // the cells after the caller are not read
        {{"..", "x/y", "", "A"}, "A", 1, ""},
        {{"A", "nomc"}, "A", -1, "_dmCellIsRoot: %P/layout/nomc/mc"},
        {{"A", "B"}, "X", -1, "_dmCellIsRoot: X"},
    };
    DmProjectKey *key = open_project();
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.list) + " " + c.cell);
        ts::clear_hook_calls();
        std::vector<std::string> names = c.list;
        std::vector<char *> list;
        for (std::string &n : names) list.push_back(n.data());
        list.push_back(nullptr);
        EXPECT_EQ(_dmCellIsRootInList(key, c.cell, "layout", list.data()), c.result);
        std::string hook = c.hook;
        if (auto at = hook.find("%P"); at != std::string::npos) hook.replace(at, 2, key->projpath);
        EXPECT_EQ(hooks(), hook.empty() ? std::vector<std::string>{} : std::vector<std::string>{hook});
    }
}

TEST_F(Hierarchy, RootTestReadsTheCellListAfresh) {
    set_list("floorplan", "A\nB\n");
    write_calls("floorplan", "A", {"B"});
    write_calls("floorplan", "B", {});
    DmProjectKey *key = open_project();
    auto is_root = [&](const char *cell, const char *view) {
        return static_cast<int>(
            reinterpret_cast<std::intptr_t>(dmGetMetaDesignData(DM_META_ISROOT, key, cell, view)));
    };
    EXPECT_EQ(is_root("A", "floorplan"), 1);
    EXPECT_EQ(is_root("B", "floorplan"), 0);
    set_list("floorplan", "B\n");
    EXPECT_EQ(_dmCellIsRoot(key, "B", "floorplan"), 1);
    EXPECT_TRUE(hooks().empty());

    std::string many;
    for (int i = 0; i <= DM_MAXCELLS; ++i) many += "c" + std::to_string(i) + "\n";
    set_list("floorplan", many);
    EXPECT_EQ(_dmCellIsRoot(key, "B", "floorplan"), -1);
    EXPECT_EQ(dmerrno, DM_ERR_NOCORE);
    std::remove((project_ / "layout/celllist").c_str());
    EXPECT_EQ(_dmCellIsRoot(key, "B", "layout"), -1);
    EXPECT_EQ(dmerrno, DM_ERR_NOCELLLIST);
    EXPECT_EQ(_dmCellIsRoot(key, "B", "../layout"), -1);
    EXPECT_EQ(dmerrno, DM_ERR_BADVIEW);
    EXPECT_EQ(_dmCellIsRoot(nullptr, "B", "layout"), -1);
    EXPECT_EQ(dmerrno, DM_ERR_BADKEY);
    EXPECT_EQ(hooks(), (std::vector<std::string>{
                           "_dmCellIsRoot: too many cells in celllist",
                           "_dmCellIsRoot: " + std::string(key->projpath) + "/layout/celllist",
                           "_dmCellIsRoot", "_dmCellIsRoot: project key"}));
}

TEST_F(Hierarchy, ADirectoryInPlaceOfModelCallsFailsTheQuery) {
    // Read as a file, a directory fails with EISDIR; it is never a cell
    // without calls.
    set_list("layout", "a b\n");
    ts::write_file(project_ / "layout/quenlitlist", "");
    write_calls("layout", "a", {"b"});
    ts::make_dirs(project_ / "layout/b/mc");
    DmProjectKey *key = open_project();
    EXPECT_EQ(_dmFatherCell(key, "b", "layout"), nullptr);
    EXPECT_EQ(dmerrno, DM_ERR_OPENFILE);
    EXPECT_EQ(hooks(), std::vector<std::string>{"_dmFatherCell: " + std::string(key->projpath) +
                                                "/layout/b/mc"});
    ts::clear_hook_calls();
    EXPECT_EQ(_dmCellIsRoot(key, "a", "layout"), -1);
    EXPECT_EQ(dmerrno, DM_ERR_OPENFILE);
}

TEST_F(Hierarchy, UnreadableModelCallsFailTheQuery) {
    // Garbage where a cell's model calls should be is a failed read, not a
    // cell without calls.
    set_list("layout", "a b\n");
    ts::write_file(project_ / "layout/quenlitlist", "");
    write_calls("layout", "a", {"b"});
    ts::make_dirs(project_ / "layout/b");
    ts::write_file(project_ / "layout/b/mc", "\xEE" + std::string(100, '\0'));
    DmProjectKey *key = open_project();
    EXPECT_EQ(_dmFatherCell(key, "b", "layout"), nullptr);
    EXPECT_EQ(dmerrno, DM_ERR_READ);
    EXPECT_EQ(hooks(), std::vector<std::string>{"_dmUnpack: field too long"});
    ts::clear_hook_calls();
    EXPECT_EQ(_dmCellIsRoot(key, "a", "layout"), -1);
    EXPECT_EQ(hooks(), std::vector<std::string>{"_dmUnpack: field too long"});
}

// What one root test gave: its result, dmerrno, the release rules in force
// and the hook texts, in order.
struct RootAnswer {
    int result, err, release, name_length;
    std::vector<std::string> hooks;
    bool operator==(const RootAnswer &) const = default;
};
void PrintTo(const RootAnswer &a, std::ostream *os) {
    *os << a.result << " dmerrno " << a.err << " release " << a.release << "/" << a.name_length << " "
        << testing::PrintToString(a.hooks);
}

// The answers of every entry of list in list order, each asked with
// dmerrno and the release rules set to values no test leaves.
template <class Test>
std::vector<RootAnswer> answers(const std::vector<std::string> &names, Test test) {
    std::vector<RootAnswer> all;
    for (std::size_t i = 0; i < names.size(); ++i) {
        ts::clear_hook_calls();
        dmerrno = 99;
        _dmNewRelease = -1;
        _dmMaxNameLength = -1;
        const int result = test(i);
        all.push_back({result, dmerrno, _dmNewRelease, _dmMaxNameLength, ts::hook_calls()});
    }
    return all;
}

TEST_F(Hierarchy, RootTestOfAWholeListAnswersAsTheTestOfEachCell) {
    // Random libraries over a few names, every name in list, repeated or
    // not, each cell of one kind: calls of listed cells, of itself and of
    // cells nowhere; no cell directory; a directory in place of "mc"; a
    // circuit primitive (a cell without "mc" elsewhere); calls and then a
    // cut record (reported, the reading goes on) or garbage (a failed
    // read); and names that cannot name a cell.
    const std::vector<std::string> pool = {"a", "b", "c", "d", "e", "f", "..", "x/y"};
    enum Kind { calls, missing, directory, primitive, cut, garbage, kinds };
    std::mt19937 random(33);
    auto below = [&](unsigned n) { return static_cast<int>(random() % n); };
    DmProjectKey *key = open_project();
    int compared = 0;
    for (int library = 0; library < 150; ++library) {
        const char *view = library % 3 == 0 ? "layout" : library % 3 == 1 ? "circuit" : "floorplan";
        SCOPED_TRACE(std::string(view) + " library " + std::to_string(library));
        std::vector<std::string> list;
        for (int n = below(12); n >= 0; --n) list.push_back(pool[static_cast<std::size_t>(below(8))]);
        std::string picture;
        for (std::size_t cell = 0; cell < 6; ++cell) {
            const std::string &name = pool[cell];
            const std::string dir = project_ / view + "/" + name;
            ts::remove_tree(dir);
            const int kind = below(5) == 0 ? below(kinds) : calls;
            picture += " " + name + ":" + std::to_string(kind);
            if (kind == missing) continue;
            if (kind == directory) {
                ts::make_dirs(dir + "/mc");
                continue;
            }
            if (kind == primitive) {
                ts::make_dirs(dir);
                ts::write_file(dir + "/fterm", "");
                continue;
            }
            std::vector<std::string> callees;
            for (int n = below(4) + (kind == calls ? 0 : 1); n > 0; --n) {
                const int pick = below(9);
                callees.push_back(pick < 8 ? pool[static_cast<std::size_t>(pick)] : "nowhere");
            }
            write_calls(view, name, callees);
            const std::string mc = ts::read_file(dir + "/mc");
            if (kind == cut) ts::write_file(dir + "/mc", mc + mc.substr(0, 3));
            if (kind == garbage) ts::write_file(dir + "/mc", mc + "\xEE" + std::string(100, '\0'));
        }
        SCOPED_TRACE(testing::PrintToString(list) + picture);
        std::vector<std::string> names = list;
        std::vector<char *> entries = _dmNameList(names);
        const std::vector<RootAnswer> one = answers(list, [&](std::size_t i) {
            return _dmCellIsRootInList(key, entries[i], view, entries.data());
        });
        // The reading itself reports nothing and leaves dmerrno and the
        // release rules alone.
        ts::clear_hook_calls();
        dmerrno = 99;
        _dmNewRelease = _dmMaxNameLength = -1;
        _DmListCalls whole(key, view, entries.data());
        EXPECT_EQ((RootAnswer{0, dmerrno, _dmNewRelease, _dmMaxNameLength, ts::hook_calls()}),
                  (RootAnswer{0, 99, -1, -1, {}}));
        EXPECT_EQ(answers(list, [&](std::size_t i) { return whole.is_root(i); }), one);
        compared += static_cast<int>(one.size());
    }
    EXPECT_GT(compared, 500);

    // A view that is none fails every answer alike.
    std::vector<std::string> names = {"a", "b"};
    std::vector<char *> entries = _dmNameList(names);
    _DmListCalls whole(key, "schematic", entries.data());
    EXPECT_EQ(answers(names, [&](std::size_t i) { return whole.is_root(i); }),
              answers(names, [&](std::size_t i) {
                  return _dmCellIsRootInList(key, entries[i], "schematic", entries.data());
              }));
}

}  // namespace
