// Streams: open modes and the "info2"/"info3" windows, the flags of the
// open descriptor, the read-only check, failures with their hook texts,
// what the quit mode empties, stat and unlink of stream files, dmPrintf,
// and the table limit; only regular files open; the stream buffer: records
// and text lines in order, write errors inside a buffered block, closes
// that flush, reads across its boundary.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dmfixture.h"
#include "dmint.h"

namespace {

class Stream : public DmTest {
protected:
    void SetUp() override {
        DmTest::SetUp();
        // Letters repeat every 26 bytes, so an offset identifies a letter: offset 195 holds
        // 'A'+195%26 = 'N' and offset 276 holds 'A'+16 = 'Q'.
        for (int i = 0; i < 300; ++i) info_ += static_cast<char>('A' + i % 26);
        project_.write_stream("layout", "c", "info", info_);
        project_.write_stream("layout", "c", "s", "old");
        project_.write_stream("layout", "ro", "s", "old");
        key_ = open_project();
        // Cell c is checked out attached and cell ro read-only; both have a stream s holding
        // "old".
        cell_ = check_out("c", DM_CO_ATTACH);
        readonly_ = check_out("ro", DM_CO_READONLY);
        ASSERT_NE(readonly_, nullptr);
    }
    DmCellKey *check_out(const char *cell, int mode) {
        // Copied into a writable member buffer, as the other tests also pass the cell name as a
        // char array.
        std::snprintf(name_, sizeof name_, "%s", cell);
        return dmCheckOut(key_, name_, DM_ACTUAL, 0, "layout", mode);
    }
    std::string read(const char *stream) const { return project_.read_stream("layout", "c", stream); }

    std::string info_;
    char name_[64];
    DmProjectKey *key_ = nullptr;
    DmCellKey *cell_ = nullptr, *readonly_ = nullptr;
};

// Each mode is stored with 'b' after its letter. "info2" and "info3" open the stream "info" at
// offsets 276 and 195, always as rb or rb+, even for "w" and "a+". The byte read next therefore
// comes from info, which is never emptied.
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

// DM_QUIT empties a stream opened with w, w+, a or a+, including the "old" an appending mode kept.
// With r+ it keeps what was written, with r it changes nothing. DM_COMPLETE and DM_CONTINUE keep
// everything.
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

// The descriptor of an open stream holds the flags of its mode, appending
// included, and not the O_NONBLOCK its open takes so as never to wait.
TEST_F(Stream, DescriptorHoldsTheFlagsOfTheModeAndBlocks) {
    // The links in /proc/self/fd name resolved paths, so the stream path is resolved before it is
    // compared.
    const std::string path = std::filesystem::canonical(project_.stream_path("layout", "c", "s"));
    // The status flags of the one descriptor of this process open on path.
    const auto flags_of_path = [&]() {
        long flags = -1;
        for (const auto &e : std::filesystem::directory_iterator("/proc/self/fd")) {
            std::error_code ec;
            if (std::filesystem::read_symlink(e.path(), ec) != path) continue;
            // fdinfo gives the status flags in octal after the word "flags:".
            std::ifstream info("/proc/self/fdinfo/" + e.path().filename().string());
            for (std::string word; info >> word;)
                if (word == "flags:") info >> std::oct >> flags;
        }
        return flags;
    };
    const struct {
        const char *mode;
        long access;
        bool append;
    } cases[] = {
        {"r", O_RDONLY, false}, {"r+", O_RDWR, false}, {"w", O_WRONLY, false},
        {"a", O_WRONLY, true},  {"a+", O_RDWR, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        DmStreamKey *s = dmOpenStream(cell_, "s", c.mode);
        ASSERT_NE(s, nullptr);
        const long flags = flags_of_path();
        ASSERT_NE(flags, -1);
        EXPECT_EQ(flags & O_ACCMODE, c.access);
        EXPECT_EQ((flags & O_APPEND) != 0, c.append);
        EXPECT_EQ(flags & O_NONBLOCK, 0);
        EXPECT_EQ(dmCloseStream(s, DM_COMPLETE), 0);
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
    // A zero-filled key the library never issued is refused with DM_ERR_BADKEY.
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
    // Index 0 for the first stream that does open shows that the three failed opens left no
    // entries in the table.
    EXPECT_EQ(created->index, 0);  // the failed opens left nothing in the table
    EXPECT_TRUE(ts::exists(project_.stream_path("layout", "c", "missing")));
}

// A null key and the modes 3 and -1 are refused, with one "dmCloseStream" hook call each, and the
// stream stays open and writable.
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

// dmStat maps "info2" to the file "info" (300 bytes), but dmUnlink looks for a file literally
// named "info2". Failures from the system calls make no hook call; only the stranger key does.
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
    // "ab-12\n" is six characters, and the return value counts them.
    EXPECT_EQ(dmPrintf(w, "%s-%d\n", "ab", 12), 6);
    dmCloseStream(w, DM_COMPLETE);
    EXPECT_EQ(read("out"), "ab-12\n");

    DmStreamKey *r = dmOpenStream(cell_, "out", "r");
    int value = 0;
    char text[8];
    EXPECT_EQ(dmScanf(r, "%2s-%d", text, &value), 2);
    EXPECT_EQ(value, 12);
    dmerrno = 99;
    // Writing to a stream opened for reading returns -1 and leaves dmerrno and the hook untouched.
    EXPECT_EQ(dmPrintf(r, "x"), -1);
    EXPECT_EQ(dmerrno, 99);
    EXPECT_TRUE(hooks().empty());
}

TEST_F(Stream, The129thStreamEndsTheProcessAndQuitEmptiesTheWrittenOnes) {
    // The child opens 128 streams for writing, and the 129th open ends it with exit code 2. The
    // fatal path empties the written streams s0 to s127 just as DM_QUIT does, while s, whose open
    // was never made, keeps "old".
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

// A fifo, two device links, a directory and a link to the regular file info. The alarm ends a
// child whose open blocks, and r.exited() then fails. The link to a regular file opens, so the
// check applies to the file the link points to.
TEST_F(Stream, OnlyRegularFilesOpen) {
    // Each open would wait for ever, or read without end, were it opened:
    // the child has ten seconds.
    ts::make_dirs(project_.stream_path("layout", "c", "dir"));
    ASSERT_EQ(mkfifo(project_.stream_path("layout", "c", "fifo").c_str(), 0644), 0);
    ASSERT_EQ(symlink("/dev/zero", project_.stream_path("layout", "c", "zero").c_str()), 0);
    ASSERT_EQ(symlink("/dev/null", project_.stream_path("layout", "c", "null").c_str()), 0);
    ASSERT_EQ(symlink("info", project_.stream_path("layout", "c", "link").c_str()), 0);
    const struct {
        const char *stream, *mode;
        bool opens;
    } cases[] = {
        {"fifo", "r", false}, {"fifo", "w", false}, {"fifo", "a", false}, {"zero", "r", false},
        {"null", "w", false}, {"dir", "r", false},  {"dir", "w", false},  {"link", "r", true},
    };
    ts::ChildResult r = ts::run_in_child([&] {
        alarm(10);
        for (const auto &c : cases) {
            ts::clear_hook_calls();
            dmerrno = 0;
            DmStreamKey *s = dmOpenStream(cell_, c.stream, c.mode);
            const bool refused = !s && dmerrno == DM_ERR_OPENFILE &&
                                 ts::hook_calls() == std::vector<std::string>{std::string("dmOpenStream: ") + c.stream};
            // "failed" stands for a refusal with the wrong dmerrno or hook text, so any such case
            // makes the output differ from the expected text.
            std::printf("%s %s %s\n", c.stream, c.mode, s ? "opened" : refused ? "refused" : "failed");
            if (s) dmCloseStream(s, DM_COMPLETE);
        }
    });
    ASSERT_TRUE(r.exited()) << "an open did not return";
    std::string expected;
    for (const auto &c : cases)
        expected += std::string(c.stream) + " " + c.mode + (c.opens ? " opened\n" : " refused\n");
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(read("info"), info_);
}

// The file is replaced by a fifo while the stream is open. Closing with DM_QUIT must not open the
// fifo to empty it, which would block until the alarm, and the close still returns 0.
TEST_F(Stream, QuitDoesNotEmptyWhatIsNoLongerARegularFile) {
    ts::ChildResult r = ts::run_in_child([&] {
        alarm(10);
        DmStreamKey *s = dmOpenStream(cell_, "out", "w");
        const std::string path = project_.stream_path("layout", "c", "out");
        unlink(path.c_str());
        mkfifo(path.c_str(), 0644);
        std::printf("%d\n", dmCloseStream(s, DM_QUIT));
    });
    EXPECT_TRUE(r.exited());
    EXPECT_EQ(r.out, "0\n");
}

TEST_F(Stream, RecordsAndTextLinesKeepTheirOrder) {
    // Far more than one buffer, so that both cross its boundaries.
    DmStreamKey *w = dmOpenStream(cell_, "mixed", "w");
    ASSERT_NE(w, nullptr);
    const int n = 20000;
    for (int i = 0; i < n; ++i) {
        // Every field depends on i, so each record read back can be matched to its position.
        geo_box = {i % 7, i, i + 100, -i, -i + 50, 0, 0, 0, 0, i % 3, i % 3, 7, 1};
        ASSERT_EQ(dmPutDesignData(w, GEO_BOX), 0);
        if (i % 5 == 0) {
            ASSERT_GT(dmPrintf(w, "line %d\n", i), 0);
        }
    }
    ASSERT_EQ(dmCloseStream(w, DM_COMPLETE), 0);
    // The file is larger than three buffers, so records and text lines cross buffer boundaries
    // several times.
    ASSERT_GT(read("mixed").size(), 3 * DM_STREAM_BUFFER);

    DmStreamKey *r = dmOpenStream(cell_, "mixed", "r");
    ASSERT_NE(r, nullptr);
    for (int i = 0; i < n; ++i) {
        ASSERT_EQ(dmGetDesignData(r, GEO_BOX), 9) << i;
        ASSERT_EQ(geo_box.mask_no, i % 7);
        ASSERT_EQ(geo_box.xl, i);
        ASSERT_EQ(geo_box.yt, -i + 50);
        ASSERT_EQ(geo_box.nx, i % 3);
        ASSERT_EQ(geo_box.ny, 1);
        if (i % 5 == 0) {
            int k = -1;
            ASSERT_EQ(dmScanf(r, "line %d", &k), 1) << i;
            ASSERT_EQ(k, i);
            // dmScanf stops before the line end, and fgetc on r->fp reads it, which shows that
            // record and text reads share one file position.
            ASSERT_EQ(std::fgetc(r->fp), '\n');
        }
    }
    // Past the last record, dmGetDesignData returns 0.
    EXPECT_EQ(dmGetDesignData(r, GEO_BOX), 0);
    EXPECT_EQ(dmCloseStream(r, DM_COMPLETE), 0);
    EXPECT_TRUE(hooks().empty());
}

TEST_F(Stream, CompleteCloseWritesTheBufferedRecords) {
    DmStreamKey *w = dmOpenStream(cell_, "out", "w");
    geo_box = {1, 0, 100, -20, 40, 0, 0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 100; ++i) dmPutDesignData(w, GEO_BOX);
    EXPECT_EQ(read("out"), "");  // still in the buffer
    EXPECT_EQ(dmCloseStream(w, DM_COMPLETE), 0);
    std::string box;
    // Each box record is these seven bytes, so the file must hold exactly 100 copies, written only
    // by the close.
    for (int c : {0x1E, 0x0E, 0x97, 0xD7, 0x1E, 0x13, 0xEF}) box += static_cast<char>(c);
    std::string all;
    for (int i = 0; i < 100; ++i) all += box;
    EXPECT_EQ(read("out"), all);
}

// A file-size limit reached inside a buffered block: the record whose
// buffer cannot be written fails as a write error, every record after it
// too, and the close reports the part that is still not written.
TEST_F(Stream, WriteErrorInsideABufferedBlockIsReported) {
    ts::ChildResult r = ts::run_in_child([&] {
        // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of ending the
        // child.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlim_t limit = 100000;
        struct rlimit rl = {limit, limit};
        setrlimit(RLIMIT_FSIZE, &rl);
        DmStreamKey *w = dmOpenStream(cell_, "out", "w");
        geo_box = {1, 0, 100, -20, 40, 0, 0, 0, 0, 0, 0, 0, 0};
        int first_failure = -1, failures = 0;
        for (int i = 0; i < 30000; ++i) {
            if (dmPutDesignData(w, GEO_BOX) != 0) {
                if (first_failure < 0) first_failure = i;
                ++failures;
            }
        }
        // 100000 / 7 = 14285 whole records fit below the limit. Records are written in blocks of
        // DM_STREAM_BUFFER bytes, so the first failing record lies at most one buffer's worth of
        // records, plus one, past that count. Any other index is printed as a number, so the
        // mismatch shows it.
        const int written_records = static_cast<int>(limit / 7);
        std::printf("first failure %s\n",
                    first_failure >= written_records &&
                            first_failure <= written_records + static_cast<int>(DM_STREAM_BUFFER / 7) + 1
                        ? "within a buffer of the limit"
                        : std::to_string(first_failure).c_str());
        std::printf("every later record fails: %d\n", failures == 30000 - first_failure);
        std::printf("dmerrno %d, first report %s\n", dmerrno, ts::hook_calls().at(0).c_str());
        ts::clear_hook_calls();
        // The close still holds the part that was never written and returns -1, with its own
        // dmerrno and a "dmCloseStream" hook call.
        const int closed = dmCloseStream(w, DM_COMPLETE);
        std::printf("close %d, dmerrno %d, report %s\n", closed, dmerrno,
                    ts::hook_calls().empty() ? "none" : ts::hook_calls().back().c_str());
    });
    EXPECT_EQ(r.exit_code(), 0);
    EXPECT_EQ(r.out,
              "first failure within a buffer of the limit\n"
              "every later record fails: 1\n"
              "dmerrno 14, first report geo_fmt = 1\n"
              "close -1, dmerrno 1, report dmCloseStream\n");
    EXPECT_LE(read("out").size(), 100000u);
}

}  // namespace
