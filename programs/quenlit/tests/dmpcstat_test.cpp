// Tests of the cell-status writer: refused records, a missing or linked
// file, the sorted insert, the in-place replace, the move of a long rest of
// the file, failing writes that must leave the old file complete, and the
// batch that merges many records with the bytes of one write each.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <random>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "designdata/internal.h"
#include "dmpcstat.h"
#include "testdm.h"

namespace {

// One installation and library start for the whole binary: process 1 has
// the four default masks, process 2 has 70.
class CellStatusWriter : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        install = new ts::Installation();
        std::vector<ts::Mask> wide;
        for (int i = 0; i < 70; ++i) wide.push_back({"m" + std::to_string(i), 0});
        install->add_process(2, "wide", wide);
        env = new ts::EnvGuard();
        env->set("OKVPATH", install->path()).unset("CWD");
        ASSERT_EQ(dmInit("dmpcstat_test"), 0);
    }
    static void TearDownTestSuite() {
        dmQuit();
        delete env;
        delete install;
    }

    // A project of process 2 whose .dmxdata holds content.
    DmProjectKey *open_project(const std::string &content) {
        ts::Dmrc rc;
        rc.process = "2";
        project_ = std::make_unique<ts::Project>(dir_ / "proj", rc);
        ts::write_file(xdata(), content);
        DmProjectKey *key = dmOpenProject(project_->path().c_str(), DM_PROJ_WRITE);
        EXPECT_NE(key, nullptr);
        ts::clear_hook_calls();
        return key;
    }
    void TearDown() override {
        if (project_) {
            if (DmProjectKey *key = dmOpenProject(project_->path().c_str(), DM_PROJ_READ))
                dmCloseProject(key, DM_COMPLETE);
        }
    }
    std::string xdata() const { return project_->path() + "/.dmxdata"; }

    static std::string line(const std::string &name, long ts, const std::string &rest) {
        char stamp[16];
        std::snprintf(stamp, sizeof stamp, "%010ld", ts);
        return name + " " + stamp + " " + rest + "\n";
    }

    static ts::Installation *install;
    static ts::EnvGuard *env;
    ts::TempDir dir_;
    std::unique_ptr<ts::Project> project_;
};

ts::Installation *CellStatusWriter::install = nullptr;
ts::EnvGuard *CellStatusWriter::env = nullptr;

const std::string old_a = "a 0000000005 2 3 1 4 17\n";
const std::string old_c = "c 0000000007 1 1\n";

TEST_F(CellStatusWriter, RefusesBadRecordsAndLeavesFileUntouched) {
    struct Case {
        const char *what;
        const char *name;
        int celltype, interfacetype;
        const char *masks;
        int err;
    };
    const std::string long_name(1010, 'n');
    const Case cases[] = {
        {"null name", nullptr, 1, 1, "", DM_ERR_NOCELL},
        {"empty name", "", 1, 1, "", DM_ERR_NOCELL},
        {"name with a blank", "a b", 1, 1, "", DM_ERR_NOCELL},
        {"name with a tab", "a\tb", 1, 1, "", DM_ERR_NOCELL},
        {"line over the readers' limit", long_name.c_str(), 1, 1, "", DM_ERR_NOCELL},
        {"cell type 0", "b", 0, 1, "", DM_ERR_CELLTYPE},
        {"cell type 6", "b", 6, 1, "", DM_ERR_CELLTYPE},
        {"interface type 0", "b", 1, 0, "", DM_ERR_INTERFACETYPE},
        {"interface type 4", "b", 1, 4, "", DM_ERR_INTERFACETYPE},
        {"empty mask list", "b", 2, 3, "", DM_ERR_MASK},
        {"null mask list", "b", 2, 3, nullptr, DM_ERR_MASK},
        {"list ending in a blank", "b", 2, 3, "1 2 ", DM_ERR_MASK},
        {"mask 64", "b", 2, 3, "1 64", DM_ERR_MASK},
        {"comma in the list", "b", 2, 3, "1,2", DM_ERR_MASK},
        {"letter in the list", "b", 2, 3, "1 x", DM_ERR_MASK},
        {"huge mask number", "b", 2, 3, "99999999999999999999", DM_ERR_MASK},
        // The checks come in order: name, cell type, interface type and masks.
        {"name before cell type", "", 0, 4, "x", DM_ERR_NOCELL},
        {"cell type before interface type", "b", 6, 4, "", DM_ERR_CELLTYPE},
        {"cell type before masks", "b", 0, 3, "x", DM_ERR_CELLTYPE},
    };
    DmProjectKey *key = open_project(old_a + old_c);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ts::clear_hook_calls();
        DmCellStatus st{const_cast<char *>(c.name), 0, static_cast<short>(c.celltype),
                        static_cast<short>(c.interfacetype), const_cast<char *>(c.masks)};
        EXPECT_EQ(dmPutCellStatus(key, &st), -1);
        EXPECT_EQ(dmerrno, c.err);
        EXPECT_EQ(ts::hook_calls(), std::vector<std::string>{"dmPutCellStatus"});
        EXPECT_EQ(ts::read_file(xdata()), old_a + old_c);
        // The batch refuses it alike, and gathers nothing.
        ts::clear_hook_calls();
        _DmStatusBatch batch;
        EXPECT_EQ(batch.add(key, &st), -1);
        EXPECT_EQ(dmerrno, c.err);
        EXPECT_EQ(ts::hook_calls(), std::vector<std::string>{"dmPutCellStatus"});
        EXPECT_TRUE(batch.empty());
    }
}

TEST_F(CellStatusWriter, RefusesMissingProjectRecordOrFile) {
    DmCellStatus st{const_cast<char *>("b"), 0, 1, 1, nullptr};
    EXPECT_EQ(dmPutCellStatus(nullptr, &st), -1);
    EXPECT_EQ(dmerrno, DM_ERR_BADPROJECT);
    DmProjectKey *key = open_project("");
    EXPECT_EQ(dmPutCellStatus(key, nullptr), -1);
    EXPECT_EQ(dmerrno, DM_ERR_NOCELL);

    // The writer never creates the file; the batch finds it missing at its
    // first record.
    std::remove(xdata().c_str());
    ts::clear_hook_calls();
    EXPECT_EQ(dmPutCellStatus(key, &st), -1);
    EXPECT_EQ(dmerrno, DM_ERR_OPENFILE);
    EXPECT_EQ(ts::hook_calls(), std::vector<std::string>{"dmPutCellStatus"});
    ts::clear_hook_calls();
    _DmStatusBatch batch;
    EXPECT_EQ(batch.add(key, &st), -1);
    EXPECT_EQ(dmerrno, DM_ERR_OPENFILE);
    EXPECT_EQ(ts::hook_calls(), std::vector<std::string>{"dmPutCellStatus"});
    EXPECT_TRUE(batch.empty());
    EXPECT_FALSE(ts::exists(xdata()));

    // Nor does it write through a link in the file's place, whether the
    // line would be appended, replaced in place or inserted.
    const std::string target = dir_ / "elsewhere";
    ts::write_file(target, old_a + old_c);
    ASSERT_EQ(symlink(target.c_str(), xdata().c_str()), 0);
    for (const char *name : {"d", "a", "b"}) {
        SCOPED_TRACE(name);
        ts::clear_hook_calls();
        DmCellStatus put{const_cast<char *>(name), 0, 1, 1, nullptr};
        EXPECT_EQ(dmPutCellStatus(key, &put), -1);
        EXPECT_EQ(dmerrno, DM_ERR_OPENFILE);
        EXPECT_EQ(ts::hook_calls(), std::vector<std::string>{"dmPutCellStatus"});
        EXPECT_EQ(ts::read_file(target), old_a + old_c);
    }
    struct stat lst;
    EXPECT_TRUE(lstat(xdata().c_str(), &lst) == 0 && S_ISLNK(lst.st_mode));
}

TEST_F(CellStatusWriter, MaskListOfAProcessWithFewMasks) {
    // Process 1 has four masks: 3 is the highest number allowed.
    project_ = std::make_unique<ts::Project>(dir_ / "proj");
    ts::write_file(xdata(), "");
    DmProjectKey *key = dmOpenProject(project_->path().c_str(), DM_PROJ_WRITE);
    ASSERT_NE(key, nullptr);
    DmCellStatus st{const_cast<char *>("b"), 0, 2, 3, const_cast<char *>("4")};
    EXPECT_EQ(dmPutCellStatus(key, &st), -1);
    EXPECT_EQ(dmerrno, DM_ERR_MASK);
    st.masks = const_cast<char *>(" 3  0");
    EXPECT_EQ(dmPutCellStatus(key, &st), 0);
    EXPECT_EQ(ts::read_file(xdata()), line("b", st.timestamp, "2 3 0 3"));
}

TEST_F(CellStatusWriter, WritesLineInSortedPlace) {
    struct Case {
        const char *what;
        std::string before;
        const char *name;
        int celltype, interfacetype;
        const char *masks;
        // The expected file: before, after and the line written between them.
        std::string head, written, tail;
    };
    const Case cases[] = {
        {"empty file", "", "b", 1, 1, "", "", "1 1", ""},
        {"insert between", old_a + old_c, "b", 3, 1, "", old_a, "3 1", old_c},
        {"append after the last", old_a + old_c, "d", 1, 2, "", old_a + old_c, "1 2", ""},
        {"append after a piece of a line, which is cut back", "a 0000000005 1 1\na0 00000", "b", 1, 1,
         "", "a 0000000005 1 1\n", "1 1", ""},
        {"prefix name sorts first", "abc 0000000001 1 1\n", "ab", 1, 1, "", "",
         "1 1", "abc 0000000001 1 1\n"},
        {"longer name sorts after", "ab 0000000001 1 1\n", "abc", 1, 1, "",
         "ab 0000000001 1 1\n", "1 1", ""},
        {"masks sorted, duplicates once", old_c, "b", 2, 3, "3 1 1", "", "2 3 1 3", old_c},
        {"interface type 1 writes no list", old_c, "b", 2, 1, "5 6", "", "2 1", old_c},
        {"growing line moves the rest", old_a + old_c, "a", 2, 3, "1 4 17 20 33", "",
         "2 3 1 4 17 20 33", old_c},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DmProjectKey *key = open_project(c.before);
        DmCellStatus st{const_cast<char *>(c.name), 0, static_cast<short>(c.celltype),
                        static_cast<short>(c.interfacetype), const_cast<char *>(c.masks)};
        ASSERT_EQ(dmPutCellStatus(key, &st), 0);
        EXPECT_GT(st.timestamp, 1000000000L);
        EXPECT_EQ(ts::read_file(xdata()), c.head + line(c.name, st.timestamp, c.written) + c.tail);
        EXPECT_TRUE(ts::hook_calls().empty());
        dmCloseProject(key, DM_COMPLETE);
    }
}

// In a run that reads the file once, the line it writes is read back.
TEST_F(CellStatusWriter, LineWrittenIsReadBackWhenTheFileIsReadOnce) {
    DmProjectKey *key = open_project(old_a + old_c);
    _dmReadCellStatusOnce(true);
    char name[] = "b", none[] = "";
    DmCellStatus st{name, 0, 0, 0, nullptr};
    EXPECT_EQ(dmGetCellStatus(key, &st), 1);
    st = DmCellStatus{name, 0, 3, 1, none};
    ASSERT_EQ(dmPutCellStatus(key, &st), 0);
    DmCellStatus back{name, 0, 0, 0, nullptr};
    EXPECT_EQ(dmGetCellStatus(key, &back), 0);
    EXPECT_EQ(back.timestamp, st.timestamp);
    EXPECT_EQ(back.celltype, 3);
    _dmReadCellStatusOnce(false);
}

TEST_F(CellStatusWriter, ShorterLineIsRewrittenInPlaceWithPadding) {
    DmProjectKey *key = open_project(old_a + old_c);
    struct stat before;
    ASSERT_EQ(stat(xdata().c_str(), &before), 0);
    DmCellStatus st{const_cast<char *>("a"), 0, 1, 1, nullptr};
    ASSERT_EQ(dmPutCellStatus(key, &st), 0);
    std::string fields = line("a", st.timestamp, "1 1");
    fields.pop_back();
    fields.append(old_a.size() - 1 - fields.size(), ' ');
    EXPECT_EQ(ts::read_file(xdata()), fields + "\n" + old_c);
    struct stat after;
    ASSERT_EQ(stat(xdata().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);  // the same file, changed in place

    // The reader takes the padding for no mask list.
    DmCellStatus back{const_cast<char *>("a"), 0, 0, 0, nullptr};
    ASSERT_EQ(dmGetCellStatus(key, &back), 0);
    EXPECT_EQ(back.timestamp, st.timestamp);
    EXPECT_EQ(back.celltype, 1);
    EXPECT_EQ(back.interfacetype, 1);
    EXPECT_STREQ(back.masks, "");
}

TEST_F(CellStatusWriter, MoveKeepsEveryByteOfALongRestAndThePermissions) {
    std::string rest;
    for (int i = 0; rest.size() < 5000; ++i)
        rest += line("c" + std::to_string(1000 + i), i, i % 2 ? "2 3 1 2" : "1 1");
    DmProjectKey *key = open_project(old_a + rest);
    chmod(xdata().c_str(), 0640);
    DmCellStatus st{const_cast<char *>("b"), 0, 2, 3, const_cast<char *>("0 1 2 3 4 5 6 7 8 9 10")};
    ASSERT_EQ(dmPutCellStatus(key, &st), 0);
    EXPECT_EQ(ts::read_file(xdata()),
              old_a + line("b", st.timestamp, "2 3 0 1 2 3 4 5 6 7 8 9 10") + rest);
    DmCellStatus back{const_cast<char *>("b"), 0, 0, 0, nullptr};
    ASSERT_EQ(dmGetCellStatus(key, &back), 0);
    EXPECT_EQ(back.timestamp, st.timestamp);
    EXPECT_EQ(back.celltype, 2);
    EXPECT_EQ(back.interfacetype, 3);
    EXPECT_STREQ(back.masks, "0 1 2 3 4 5 6 7 8 9 10");
    struct stat after;
    ASSERT_EQ(stat(xdata().c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
}

// Entries of the project directory: a failed write leaves no stray file.
std::vector<std::string> entries(const std::string &dir) {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(CellStatusWriter, FailingWriteLeavesOldFileComplete) {
    std::string rest;
    for (int i = 0; rest.size() < 3000; ++i) rest += line("c" + std::to_string(1000 + i), i, "1 1");
    struct Case {
        const char *what;
        const char *name;
        int interfacetype;
        const char *masks;
        bool batched;  // gathered with an append and merged
    };
    const Case cases[] = {
        {"insert that moves the rest", "b", 1, "", false},
        {"append at the end", "d", 1, "", false},
        {"growing replace", "a", 3, "1 4 17 20 33 40", false},
        {"batch of an insert and an append", "b", 1, "", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DmProjectKey *key = open_project(old_a + rest);
        const std::vector<std::string> before = entries(project_->path());
        // The file-size limit is the file's present size: any byte beyond fails.
        ts::ChildResult r = ts::run_in_child([&] {
            std::signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit;
            limit.rlim_cur = limit.rlim_max = old_a.size() + rest.size();
            setrlimit(RLIMIT_FSIZE, &limit);
            DmCellStatus st{const_cast<char *>(c.name), 0, 2, static_cast<short>(c.interfacetype),
                            const_cast<char *>(c.masks)};
            int result;
            if (c.batched) {
                _DmStatusBatch batch;
                DmCellStatus last{const_cast<char *>("e"), 0, 1, 1, nullptr};
                if (batch.add(key, &st) != 0 || batch.add(key, &last) != 0) std::_Exit(2);
                result = batch.merge();
                if (!batch.empty()) std::_Exit(3);
            } else {
                result = dmPutCellStatus(key, &st);
            }
            std::fprintf(stdout, "%d %d %zu", result, dmerrno, ts::hook_calls().size());
        });
        EXPECT_EQ(r.exit_code(), 0);
        EXPECT_EQ(r.out, "-1 14 1");
        EXPECT_EQ(ts::read_file(xdata()), old_a + rest);
        EXPECT_EQ(entries(project_->path()), before);
        dmCloseProject(key, DM_COMPLETE);
    }
}

// One record given to the writer or the batch.
struct Record {
    std::string name;
    int celltype, interfacetype;
    const char *masks;
    // The record as the writer takes it; it points into this one.
    DmCellStatus status() const {
        return {const_cast<char *>(name.c_str()), 0, static_cast<short>(celltype), static_cast<short>(interfacetype),
                const_cast<char *>(masks)};
    }
};

// The file with every time stamp the writer takes now shown as T; the small
// stamps the tests write stay.
std::string stamps_masked(const std::string &text) {
    return std::regex_replace(text, std::regex(" [1-9][0-9]{9} "), " T ");
}

// The file after each record given to dmPutCellStatus in turn, and after the
// same records gathered by a batch and merged, each from a project of its
// own whose file held before; also each call's result and the batch's urgency.
struct Outcome {
    std::string file;
    std::vector<int> results;
    bool urgent = false;
};

class CellStatusBatch : public CellStatusWriter {
protected:
    Outcome per_call(const std::string &before, const std::vector<Record> &records) {
        DmProjectKey *key = open_project(before);
        Outcome o;
        for (const Record &r : records) {
            DmCellStatus st = r.status();
            o.results.push_back(dmPutCellStatus(key, &st));
        }
        o.file = stamps_masked(ts::read_file(xdata()));
        dmCloseProject(key, DM_COMPLETE);
        return o;
    }
    Outcome batched(const std::string &before, const std::vector<Record> &records) {
        DmProjectKey *key = open_project(before);
        Outcome o;
        _DmStatusBatch batch;
        for (const Record &r : records) {
            DmCellStatus st = r.status();
            o.results.push_back(batch.add(key, &st));
        }
        o.urgent = batch.urgent();
        EXPECT_EQ(ts::read_file(xdata()), before);  // nothing written before the merge
        EXPECT_EQ(batch.merge(), 0);
        EXPECT_TRUE(batch.empty());
        o.file = stamps_masked(ts::read_file(xdata()));
        dmCloseProject(key, DM_COMPLETE);
        return o;
    }
    void expect_same(const std::string &before, const std::vector<Record> &records, bool urgent = false) {
        const Outcome one_each = per_call(before, records);
        const Outcome merged = batched(before, records);
        EXPECT_EQ(merged.file, one_each.file);
        EXPECT_EQ(merged.results, one_each.results);
        EXPECT_EQ(merged.urgent, urgent);
    }
};

TEST_F(CellStatusBatch, MergeLeavesTheBytesOfOneWritePerRecord) {
    std::string rest;  // several kilobytes after a that a growing a moves
    for (int i = 0; rest.size() < 5000; ++i) rest += line("c" + std::to_string(1000 + i), i, "1 1");
    static constexpr char with_nul[] = "a\0b 0000000001 1 1\nc 0000000001 1 1\n";
    struct Case {
        const char *what;
        std::string before;
        std::vector<Record> records;
        bool urgent;
    };
    const Case cases[] = {
        {"inserts in the middle of an empty file", "",
         {{"c5", 1, 1, ""}, {"c1", 2, 1, ""}, {"c10", 3, 1, ""}, {"c9", 2, 3, "3 1"}, {"abc", 1, 2, ""},
          {"ab", 1, 1, ""}, {"a", 1, 1, ""}, {"\xc3\xa9t\xc3\xa9", 1, 1, ""}, {"A", 4, 1, ""}, {"c", 5, 1, ""}},
         false},
        {"lines of other cells and of the same ones", old_a + "b 0000000002 1 1\n" + old_c + "m 0000000001 1 1\n",
         {{"a", 1, 1, ""}, {"c", 2, 3, "0 1 2 3 4 5 6"}, {"bb", 1, 1, ""}, {"z", 1, 1, ""}, {"0", 1, 1, ""}},
         false},
        {"repeated names", old_c,
         {{"x", 1, 1, ""}, {"y", 2, 3, "1"}, {"x", 2, 3, "1 2 3"}, {"x", 1, 1, ""}, {"c", 1, 1, ""},
          {"y", 3, 1, ""}},
         false},
        {"a growing line moves a long rest", old_a + rest,
         {{"a", 2, 3, "1 4 17 20 33 40 50"}, {"b", 1, 1, ""}, {"c1000", 2, 3, "9"}, {"zz", 1, 1, ""}}, false},
        {"refused records in between", old_c,
         {{"b", 1, 1, ""}, {"b2", 2, 3, "99"}, {"", 1, 1, ""}, {"d", 7, 1, ""}, {"e", 1, 1, ""}}, false},
        {"lines out of order", "m 0000000001 1 1\nb 0000000001 1 1\nz 0000000001 1 1\n",
         {{"a", 1, 1, ""}, {"c", 1, 1, ""}, {"n", 1, 1, ""}, {"b", 2, 1, ""}, {"zz", 1, 1, ""}}, false},
        {"a line with no fields", "b\nd 0000000001 1 1\n", {{"b", 1, 1, ""}, {"c", 1, 1, ""}, {"a", 1, 1, ""}},
         false},
        {"a piece of a line at the end", "a 0000000005 1 1\na0 00000",
         {{"b", 1, 1, ""}, {"a0", 1, 1, ""}, {"0", 1, 1, ""}}, true},
        {"a piece found before the append", "a 0000000005 1 1\nb 000", {{"b", 2, 1, ""}, {"c", 1, 1, ""}}, true},
        {"a NUL byte", std::string(with_nul, sizeof with_nul - 1),
         {{"a", 1, 1, ""}, {"b", 1, 1, ""}, {"d", 1, 1, ""}}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        expect_same(c.before, c.records, c.urgent);
    }
}

// Files and records drawn from a few short names, so that prefixes,
// repeats and lines of the same cells abound; one file in four is out of
// order.
TEST_F(CellStatusBatch, MergeOfRandomRecordsLeavesTheBytesOfOneWriteEach) {
    std::mt19937 random(40);
    const std::vector<std::string> names = {"a", "ab", "abc", "b", "ba", "c", "c1", "c10", "c2", "\xe4", "Z", "_"};
    const char *const masks[] = {"1", "0 3", "2 5 17", "0 1 2 3 4 5 6 7 8 9 10 11 12"};
    const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<std::string> lines;
        for (const std::string &name : names)
            if (pick(2)) lines.push_back(line(name, 5, pick(3) ? "1 1" : "2 3 1 4 17"));
        if (round % 4 == 3) std::shuffle(lines.begin(), lines.end(), random);
        std::string before;
        for (const std::string &l : lines) before += l;
        std::vector<Record> records;
        for (std::size_t n = 1 + pick(30); n > 0; --n) {
            const int interfacetype = 1 + static_cast<int>(pick(3));
            records.push_back({names[pick(names.size())], 1 + static_cast<int>(pick(5)), interfacetype,
                               interfacetype == 3 ? masks[pick(4)] : ""});
        }
        expect_same(before, records);
    }
}

// A merge beyond the file-size limit leaves what one dmPutCellStatus per
// record, up to the first that fails, leaves under the same limit: the
// records that fit before it are kept, the rest is not written, and the
// failure is that call's.
TEST_F(CellStatusBatch, FailedMergeKeepsTheRecordsOneWriteEachKeeps) {
    const std::string before = old_a + old_c + line("c1000", 1, "1 1") + line("c1001", 2, "2 1");
    const std::size_t short_line = line("b", 1, "1 1").size();
    struct Case {
        const char *what;
        std::size_t room;  // bytes the limit lets the file grow by
        std::vector<Record> records;
    };
    const Case cases[] = {
        {"in place, then an insert beyond", 0, {{"a", 1, 1, ""}, {"b", 1, 1, ""}, {"c1000", 2, 1, ""}}},
        {"an insert, in place and an append, then an append beyond", 2 * short_line + 5,
         {{"b", 1, 1, ""}, {"a", 1, 1, ""}, {"d", 1, 1, ""}, {"e", 1, 1, ""}, {"c1001", 2, 1, ""}}},
        {"repeated names, then a growing line beyond", short_line,
         {{"b", 1, 1, ""}, {"b", 2, 1, ""}, {"a", 2, 3, "1 4 17 20 33 40 50 51 52 53"}, {"b", 3, 1, ""}}},
    };
    // The records written under the limit one call each, stopping at the
    // first failure, or gathered and merged; the last result, dmerrno and
    // the number of failures reported, the file after and the directory's
    // entries (no temporary left).
    const auto limited = [&](const Case &c, bool batched) {
        DmProjectKey *key = open_project(before);
        ts::ChildResult r = ts::run_in_child([&] {
            std::signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit;
            limit.rlim_cur = limit.rlim_max = before.size() + c.room;
            setrlimit(RLIMIT_FSIZE, &limit);
            _DmStatusBatch batch;
            int result = 0;
            for (const Record &rec : c.records) {
                DmCellStatus st = rec.status();
                if ((result = batched ? batch.add(key, &st) : dmPutCellStatus(key, &st)) != 0) break;
            }
            if (batched && result == 0) result = batch.merge();
            std::fprintf(stdout, "%d %d %zu", result, dmerrno, ts::hook_calls().size());
        });
        EXPECT_EQ(r.exit_code(), 0);
        const std::string file = stamps_masked(ts::read_file(xdata()));
        const std::vector<std::string> names = entries(project_->path());
        dmCloseProject(key, DM_COMPLETE);
        return std::make_tuple(r.out, file, names);
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const auto one_each = limited(c, false);
        EXPECT_EQ(std::get<0>(one_each), "-1 14 1");
        EXPECT_NE(std::get<1>(one_each), before);  // some records fit
        EXPECT_EQ(limited(c, true), one_each);
    }
}

TEST_F(CellStatusWriter, PutXDataWritesOneLineAtThePosition) {
    ts::write_file(dir_ / "lines", "");
    std::unique_ptr<FILE, int (*)(FILE *)> fp(_dmOpenRegularFile((dir_ / "lines").c_str(), "w"),
                                             std::fclose);
    DmCellStatus with{const_cast<char *>("a"), 5, 2, 3, const_cast<char *>("  1 4")};
    DmCellStatus without{const_cast<char *>("b"), 6, 1, 1, const_cast<char *>("   ")};
    DmCellStatus none{const_cast<char *>("c"), 7, 1, 1, nullptr};
    EXPECT_EQ(dmPutXData(fp.get(), &with), 0);
    EXPECT_EQ(dmPutXData(fp.get(), &without), 0);
    EXPECT_EQ(dmPutXData(fp.get(), &none), 0);
    fp.reset();
    EXPECT_EQ(ts::read_file(dir_ / "lines"),
              "a 0000000005 2 3 1 4\nb 0000000006 1 1\nc 0000000007 1 1\n");

    // A stream open for reading takes no line.
    ts::clear_hook_calls();
    std::unique_ptr<FILE, int (*)(FILE *)> ro(std::fopen((dir_ / "lines").c_str(), "r"),
                                             std::fclose);
    EXPECT_EQ(dmPutXData(ro.get(), &with), -1);
    EXPECT_EQ(dmerrno, DM_ERR_WRITE);
    EXPECT_EQ(ts::hook_calls(), std::vector<std::string>{"dmPutXData"});
}

}  // namespace
