// okvdump --count after trovask runs: one line per stream with its number
// of records, an empty output stream told apart by what it means, and the
// streams that an earlier run in another mode left behind marked as such,
// in the count and in the dump.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "dumpfixture.h"
#include "layoutgen.h"

namespace {

class CountTest : public DumpTest {
protected:
    CountTest() { gen::write_design(proj.path(), small_design()); }

    void expand(const std::vector<std::string> &args) const {
        const ts::ChildResult t = trovask(args);
        ASSERT_EQ(t.exit_code(), 0) << t.err;
    }
    std::vector<std::string> count() const {
        const ts::ChildResult r = okvdump({"--count", "top"});
        EXPECT_EQ(r.exit_code(), 0) << r.err;
        EXPECT_EQ(r.err, "");
        return ts::split_lines(r.out);
    }
    // Moves the modification time of every stream of top back by seconds,
    // as if the last run had been that long ago.
    void age_streams(int seconds) const {
        for (const char *s : {"tid", "nettid", "tidpos", "tidnam", "anno_exp", "spec", "od_bxx", "ps_bxx", "in_bxx",
                              "cmf_bxx", "od_nxx", "ps_nxx", "in_nxx", "cmf_nxx", "t_in_bxx", "n_in_bxx"}) {
            const std::string path = proj / ("layout/top/" + std::string(s));
            struct stat st;
            if (stat(path.c_str(), &st) != 0) continue;
            struct timespec times[2] = {st.st_atim, st.st_mtim};
            times[0].tv_sec -= seconds;
            times[1].tv_sec -= seconds;
            ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
        }
    }
};

bool has_line(const std::vector<std::string> &lines, const std::string &line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The note of a stream in a count, or "" when it has none; "?" when the
// stream is not listed.
std::string note_of(const std::vector<std::string> &lines, const std::string &stream) {
    for (const std::string &l : lines) {
        if (l.rfind(stream + " ", 0) != 0) continue;
        const std::size_t open = l.find("  (");
        return open == std::string::npos ? "" : l.substr(open + 3, l.size() - open - 4);
    }
    return "?";
}

TEST_F(CountTest, EveryStreamCountedAndEmptyOutputStreamsExplained) {
    expand({"top"});
    const std::vector<std::string> expected = {
        "# layout cell top",
        "anno_exp        0 lines  (empty: no terminals or labels of sub-cells were found)",
        "box             1 record",
        "cmf_bxx         1 box",
        "cmf_nxx         0 polygons  (empty: no polygon on this mask)",
        "in_bxx          0 boxes  (empty: no box on this mask)",
        "in_nxx          0 polygons  (empty: no polygon on this mask)",
        "info            1 record",
        "info3           1 record",
        "info2           5 records",
        "mc              2 records",
        "netterm         1 record",
        "nor             4 records",
        "od_bxx          2 boxes",
        "od_nxx          0 polygons  (empty: no polygon on this mask)",
        "ps_bxx          2 boxes",
        "ps_nxx          1 polygon",
        "spec            0 records  (empty: no placement was left at the depth limit)",
        "t_in_bxx        0 boxes  (empty: no terminal on this mask)",
        "term            0 records",
        "tid             1 record  (the root's header only: no terminal was found)",
        "tidnam          0 lines  (empty: no terminals of sub-cells were tracked in tid)",
        "tidpos          0 lines  (empty: no terminals of sub-cells were tracked in tid)",
    };
    const std::vector<std::string> lines = count();
    EXPECT_EQ(lines, expected);

    // Every count in records, boxes or lines is the number the dump's
    // closing line gives for the stream; the points after a polygon header
    // are records of their own in both.
    const std::vector<std::string> dump = ts::split_lines(okvdump({"top"}).out);
    int compared = 0;
    for (const std::string &l : lines) {
        std::istringstream words(l);
        std::string name, unit;
        long n;
        if (!(words >> name >> n >> unit) || unit.rfind("polygon", 0) == 0) continue;
        const std::string closing = "# " + name + ": " + std::to_string(n) + (n == 1 ? " record" : " records");
        EXPECT_TRUE(has_line(dump, closing)) << closing;
        ++compared;
    }
    EXPECT_EQ(compared, 18);
}

TEST_F(CountTest, DepthZeroRunIsToldForEveryEmptyOutputStream) {
    // -c alone is depth 0, as -c0 is: nothing is expanded, "spec" holds the
    // cell's bounding box, and every other output stream stays empty.
    const std::string depth_zero = "(empty: nothing was expanded at depth 0)";
    const std::vector<std::string> expected = {
        "# layout cell top",
        "anno_exp        0 lines  " + depth_zero,
        "box             1 record",
        "cmf_bxx         0 boxes  " + depth_zero,
        "cmf_nxx         0 polygons  " + depth_zero,
        "in_bxx          0 boxes  " + depth_zero,
        "in_nxx          0 polygons  " + depth_zero,
        "info            1 record",
        "info3           1 record",
        "info2           5 records",
        "mc              2 records",
        "netterm         1 record",
        "nor             4 records",
        "od_bxx          0 boxes  " + depth_zero,
        "od_nxx          0 polygons  " + depth_zero,
        "ps_bxx          0 boxes  " + depth_zero,
        "ps_nxx          0 polygons  " + depth_zero,
        "spec            1 record",
        "t_in_bxx        0 boxes  " + depth_zero,
        "term            0 records",
        "tid             0 records  " + depth_zero,
        "tidnam          0 lines  " + depth_zero,
        "tidpos          0 lines  " + depth_zero,
    };
    expand({"-c", "top"});
    // The count needs no installation.
    for (const bool without_installation : {false, true}) {
        SCOPED_TRACE(without_installation ? "without OKVPATH" : "with OKVPATH");
        const ts::ChildResult r = okvdump({"--count", "top"}, without_installation);
        EXPECT_EQ(r.exit_code(), 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(ts::split_lines(r.out), expected);
    }
    // With -N the streams of the run are "nettid" and "n_in_bxx"; those of
    // the run before are told as such.
    expand({"-N", "-c0", "top"});
    const std::vector<std::string> lines = count();
    EXPECT_EQ(note_of(lines, "nettid"), "empty: nothing was expanded at depth 0");
    EXPECT_EQ(note_of(lines, "n_in_bxx"), "empty: nothing was expanded at depth 0");
    EXPECT_EQ(note_of(lines, "tid").rfind("left from an earlier run", 0), 0u) << note_of(lines, "tid");
}

TEST_F(CountTest, EmptyTerminalStreamOfAWindowedRunBlamesTheWindow) {
    gen::Design design = small_design();
    design.cells[1].terms = {{"a", 2, 0, 2, 0, 2}};
    gen::write_design(proj.path(), design);
    const std::string window = "empty: the window of the last run (-w) may have left the terminals out";
    struct Case {
        std::vector<std::string> args;
        std::string note;
    };
    for (const Case &c : std::vector<Case>{{{"top"}, ""},
                                           {{"-w30,50,-10,0", "top"}, window},
                                           {{"-w30,50,-10,0", "-d2", "top"}, window}}) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        expand(c.args);
        EXPECT_EQ(note_of(count(), "t_in_bxx"), c.note);
    }
}

TEST_F(CountTest, StreamsOfAnEarlierRunInAnotherModeAreMarked) {
    struct Case {
        std::vector<std::string> first, last;
        std::vector<std::pair<std::string, std::string>> notes;  // stream, note after the last run
        std::string dump_line;  // a line of the full dump after the last run
    };
    const std::string wrote = "left from an earlier run: the last run of trovask wrote ";
    const std::string by_b = "left from an earlier run: the last run of trovask was made with -b";
    const std::vector<Case> cases = {
        {{"-N", "top"}, {"top"},
         {{"nettid", wrote + "tid"}, {"n_in_bxx", wrote + "t_in_bxx"},
          {"tid", "the root's header only: no terminal was found"}, {"t_in_bxx", "empty: no terminal on this mask"}},
         "# nettid: " + wrote + "tid"},
        {{"top"}, {"-N", "top"},
         {{"tid", wrote + "nettid"}, {"t_in_bxx", wrote + "n_in_bxx"}, {"nettid", ""}, {"n_in_bxx", ""}},
         "# t_in_bxx: " + wrote + "n_in_bxx"},
        {{"top"}, {"-b", "top"},
         {{"tidpos", by_b}, {"tidnam", by_b}, {"anno_exp", by_b},
          {"spec", "empty: no placement was left at the depth limit"}},
         "# tidpos: " + by_b},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.last[0]);
        for (const char *s : {"tid", "nettid", "tidpos", "tidnam", "anno_exp", "t_in_bxx", "n_in_bxx"})
            std::remove((proj / ("layout/top/" + std::string(s))).c_str());
        expand(c.first);
        age_streams(5);
        expand(c.last);
        const std::vector<std::string> lines = count();
        for (const auto &[stream, note] : c.notes)
            EXPECT_EQ(note_of(lines, stream), note) << stream << "\n" << ::testing::PrintToString(lines);
        const ts::ChildResult dump = okvdump({"top"});
        EXPECT_EQ(dump.exit_code(), 0) << dump.err;
        EXPECT_TRUE(has_line(ts::split_lines(dump.out), c.dump_line)) << dump.out;
    }
}

TEST_F(CountTest, TerminalsOfSubCellsReadAsTextLines) {
    gen::Design design = small_design();
    design.cells[0].terms = {{"a", 2, 0, 2, 0, 2}};
    gen::write_design(proj.path(), design);
    expand({"top"});
    // A header line and a terminal line for each of the two placements.
    const std::vector<std::string> lines = count();
    EXPECT_TRUE(has_line(lines, "anno_exp        4 lines")) << ::testing::PrintToString(lines);
    const ts::ChildResult dump = okvdump({"top", "anno_exp"});
    EXPECT_EQ(dump.exit_code(), 0) << dump.err;
    EXPECT_EQ(dump.err, "");
    EXPECT_TRUE(has_line(ts::split_lines(dump.out), "# anno_exp: 4 records")) << dump.out;
}

TEST_F(CountTest, RunThatFailedIsToldInsteadOfEmptyStreams) {
    expand({"top"});
    // Every cell that is expanded needs its "nor" stream.
    std::remove((proj / "layout/leaf/nor").c_str());
    EXPECT_EQ(trovask({"top"}).exit_code(), 1);
    const std::vector<std::string> lines = count();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1], "# the project has no exp_dat: the last run of trovask did not finish");
    EXPECT_EQ(note_of(lines, "od_bxx"), "");
    EXPECT_EQ(note_of(lines, "spec"), "");
}

TEST_F(CountTest, StreamsOfTheLastRunAreNotMarked) {
    // Two runs in the same mode, and a run after the cell was left alone
    // for a while: nothing is older than the last run.
    expand({"top"});
    age_streams(5);
    expand({"top"});
    for (const std::string &line : count()) EXPECT_EQ(line.find("earlier run"), std::string::npos) << line;
}

}  // namespace
