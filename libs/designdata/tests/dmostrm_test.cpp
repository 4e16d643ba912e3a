// Streams: open modes and the "info2"/"info3" windows, the read-only check,
// failures with their hook texts, what the quit mode empties, stat and
// unlink of stream files, dmPrintf, and the table limit.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "dmfixture.h"

namespace {

class Stream : public DmTest {
protected:
    void SetUp() override {
        DmTest::SetUp();
        for (int i = 0; i < 300; ++i) info_ += static_cast<char>('A' + i % 26);
        project_.write_stream("layout", "c", "info", info_);
        project_.write_stream("layout", "c", "s", "old");
        project_.write_stream("layout", "ro", "s", "old");
        key_ = open_project();
        cell_ = check_out("c", DM_CO_ATTACH);
        readonly_ = check_out("ro", DM_CO_READONLY);
        ASSERT_NE(readonly_, nullptr);
    }
    DmCellKey *check_out(const char *cell, int mode) {
        std::snprintf(name_, sizeof name_, "%s", cell);
        return dmCheckOut(key_, name_, DM_ACTUAL, 0, "layout", mode);
    }
    std::string read(const char *stream) const { return project_.read_stream("layout", "c", stream); }

    std::string info_;
    char name_[64];
    DmProjectKey *key_ = nullptr;
    DmCellKey *cell_ = nullptr, *readonly_ = nullptr;
};

TEST_F(Stream, OpenModesAddBinaryAndWindowsOpenInfoInPlace) {
    const struct {
        const char *stream, *mode, *stored;
        long position;
    } cases[] = {
        {"s", "r", "rb", 0},          {"s", "r+", "rb+", 0},       {"s", "w+", "wb+", 0},
        {"info3", "w", "rb+", 195},   {"info2", "r", "rb", 276},   {"info2", "a+", "rb+", 276},
        {"info3", "r+", "rb+", 195},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.stream) + " " + c.mode);
        DmStreamKey *s = dmOpenStream(cell_, c.stream, c.mode);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->key, cell_);
        EXPECT_STREQ(s->stream, c.stream);
        EXPECT_STREQ(s->mode, c.stored);
        EXPECT_EQ(std::ftell(s->fp), c.position);
        if (c.position) {
            EXPECT_EQ(std::fgetc(s->fp), info_[c.position]);
        }
        EXPECT_EQ(dmCloseStream(s, DM_QUIT), 0);
        EXPECT_EQ(read("info"), info_);  // a window is never emptied
    }
    EXPECT_TRUE(hooks().empty());
}

TEST_F(Stream, QuitEmptiesOnlyWhatWasOpenedForWriting) {
    const struct {
        const char *mode;
        int close;
        const char *after;
    } cases[] = {
        {"w", DM_COMPLETE, "new"}, {"w", DM_QUIT, ""},        {"w+", DM_QUIT, ""},
        {"a", DM_CONTINUE, "oldnew"}, {"a", DM_QUIT, ""},     {"a+", DM_QUIT, ""},
        {"r+", DM_QUIT, "new"},    {"r", DM_QUIT, "old"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.close));
        project_.write_stream("layout", "c", "s", "old");
        DmStreamKey *s = dmOpenStream(cell_, "s", c.mode);
        ASSERT_NE(s, nullptr);
        dmPrintf(s, "new");
        EXPECT_EQ(dmCloseStream(s, c.close), 0);
        EXPECT_EQ(read("s"), c.after);
    }
}

TEST_F(Stream, ReadOnlyCheckOutRefusesEveryWritingMode) {
    const struct {
        const char *stream, *mode, *hook;
    } cases[] = {
        {"s", "w", "dmOpenStream: s: w"},     {"s", "a", "dmOpenStream: s: a"},
        {"s", "r+", "dmOpenStream: s: r+"},   {"s", "w+", "dmOpenStream: s: w+"},
        {"info2", "w", "dmOpenStream: info2: r+"},
    };
    for (const auto &c : cases) {
        ts::clear_hook_calls();
        EXPECT_EQ(dmOpenStream(readonly_, c.stream, c.mode), nullptr);
        EXPECT_EQ(dmerrno, DM_ERR_BADMODE);
        EXPECT_EQ(hooks(), std::vector<std::string>{c.hook});
    }
    DmStreamKey *s = dmOpenStream(readonly_, "s", "r");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(dmCloseStream(s, DM_COMPLETE), 0);
}

TEST_F(Stream, OpenFailuresLeaveNoHandle) {
    DmCellKey stranger{};
    const struct {
        DmCellKey *cell;
        const char *stream, *mode;
        int err;
        const char *hook;
    } cases[] = {
        {cell_, "missing", "r", DM_ERR_OPENFILE, "dmOpenStream: missing"},
        {cell_, "s", "", DM_ERR_OPENFILE, "dmOpenStream: s"},
        {&stranger, "s", "r", DM_ERR_BADKEY, "dmOpenStream: stream: s"},
    };
    for (const auto &c : cases) {
        ts::clear_hook_calls();
        EXPECT_EQ(dmOpenStream(c.cell, c.stream, c.mode), nullptr);
        EXPECT_EQ(dmerrno, c.err);
        EXPECT_EQ(hooks(), std::vector<std::string>{c.hook});
    }
    DmStreamKey *created = dmOpenStream(cell_, "missing", "w");
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->index, 0);  // the failed opens left nothing in the table
    EXPECT_TRUE(ts::exists(project_.stream_path("layout", "c", "missing")));
}

TEST_F(Stream, CloseRefusalsKeepTheHandle) {
    DmStreamKey *s = dmOpenStream(cell_, "s", "w");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(dmCloseStream(nullptr, DM_COMPLETE), -1);
    EXPECT_EQ(dmerrno, DM_ERR_BADKEY);
    for (int mode : {3, -1}) {
        EXPECT_EQ(dmCloseStream(s, mode), -1);
        EXPECT_EQ(dmerrno, DM_ERR_BADARG);
    }
    EXPECT_EQ(hooks(), std::vector<std::string>(3, "dmCloseStream"));
    EXPECT_EQ(dmPrintf(s, "kept"), 4);
    EXPECT_EQ(dmCloseStream(s, DM_COMPLETE), 0);
    EXPECT_EQ(read("s"), "kept");
}

TEST_F(Stream, StatMapsWindowsButUnlinkTakesNamesLiterally) {
    struct stat st;
    ASSERT_EQ(dmStat(cell_, "info2", &st), 0);
    EXPECT_EQ(st.st_size, 300);
    dmerrno = 0;
    EXPECT_EQ(dmStat(cell_, "missing", &st), -1);
    EXPECT_EQ(dmerrno, DM_ERR_SYSCALL);
    dmerrno = 0;
    EXPECT_EQ(dmUnlink(cell_, "info2"), -1);
    EXPECT_EQ(dmerrno, DM_ERR_SYSCALL);
    EXPECT_TRUE(hooks().empty());
    EXPECT_EQ(dmUnlink(cell_, "info"), 0);
    EXPECT_FALSE(ts::exists(project_.stream_path("layout", "c", "info")));

    DmCellKey stranger{};
    EXPECT_EQ(dmStat(&stranger, "info", &st), -1);
    EXPECT_EQ(dmerrno, DM_ERR_BADKEY);
    EXPECT_EQ(dmUnlink(&stranger, "info"), -1);
    EXPECT_EQ(dmerrno, DM_ERR_BADKEY);
    EXPECT_EQ(hooks(), (std::vector<std::string>{"dmStat", "dmUnlink: stream: info"}));
}

TEST_F(Stream, PrintfCountsWhatItWritesAndFailsQuietly) {
    DmStreamKey *w = dmOpenStream(cell_, "out", "w");
    EXPECT_EQ(dmPrintf(w, "%s-%d\n", "ab", 12), 6);
    dmCloseStream(w, DM_COMPLETE);
    EXPECT_EQ(read("out"), "ab-12\n");

    DmStreamKey *r = dmOpenStream(cell_, "out", "r");
    int value = 0;
    char text[8];
    EXPECT_EQ(dmScanf(r, "%2s-%d", text, &value), 2);
    EXPECT_EQ(value, 12);
    dmerrno = 99;
    EXPECT_EQ(dmPrintf(r, "x"), -1);
    EXPECT_EQ(dmerrno, 99);
    EXPECT_TRUE(hooks().empty());
}

TEST_F(Stream, The129thStreamEndsTheProcessAndQuitEmptiesTheWrittenOnes) {
    ts::ChildResult r = ts::run_in_child([&] {
        for (int i = 0; i < 128; ++i) {
            DmStreamKey *s = dmOpenStream(cell_, ("s" + std::to_string(i)).c_str(), "w");
            if (!s) return;
            dmPrintf(s, "data");
        }
        dmOpenStream(cell_, "s", "r");
    });
    EXPECT_EQ(r.exit_code(), 2);
    EXPECT_EQ(r.err, "fatal error in function _dmMk_streamkey: too many open streams\n");
    EXPECT_EQ(read("s0"), "");
    EXPECT_EQ(read("s127"), "");
    EXPECT_EQ(read("s"), "old");
}

}  // namespace
