// Cell-status file: the line format as both readers see it, the sorted
// lookup, its quiet "not found" answers, the file probes, and both read
// once a run.
#include <sys/stat.h>

#include <iterator>
#include <string>
#include <vector>

#include "designdata/internal.h"
#include "dmfixture.h"

namespace {

class CellStatus : public DmTest {
protected:
    std::string xdata() const { return project_ / ".dmxdata"; }
    // Replaces the whole file with text, so each case starts from exactly the lines it lists.
    void write_xdata(const std::string &text) const { ts::write_file(xdata(), text); }

    // Looks up name with a record whose fields hold junk beforehand.
    int lookup(DmProjectKey *key, const std::string &name) {
        name_ = name;
        // The junk values 99, 9, 9 and no masks differ from every reset value. A "not found"
        // answer of 1 can then be seen to set the fields to 0, 1, 1 and "", while the name pointer
        // stays the caller's.
        status_ = DmCellStatus{name_.data(), 99, 9, 9, nullptr};
        return dmGetCellStatus(key, &status_);
    }

    // Owns the text that status_.name points at, so the pointer is still live when a test checks
    // the record after the call.
    std::string name_;
    DmCellStatus status_{};
};

// One file line and, when well_formed, the fields both readers should give. Malformed cases keep
// the defaults, which are never compared.
struct LineCase {
    const char *line;
    bool well_formed;
    long timestamp = 0;
    short celltype = 0, interfacetype = 0;
    const char *masks = "";
};

// Well-formed lines hold a name, a digit-only stamp, a one-digit cell type, an interface type and
// masks of at most two digits in strictly increasing order, ended by a newline. The wrapping stamp
// is 4294967301 = 2^32 + 5, so it reads back as 5.
const LineCase line_cases[] = {
    {"abc 0000000005 2 3 1 4 17\n", true, 5, 2, 3, "1 4 17"},
    {"abc 0000000005 2 3 1 4 17   \n", true, 5, 2, 3, "1 4 17"},
    {"abc 0000000005 2 3 1 \n", true, 5, 2, 3, "1"},
    {"abc 0000000005 1 1   \n", true, 5, 1, 1, ""},
    {"abc 0000000005 1 1\n", true, 5, 1, 1, ""},
    {"abc 7 3 1\n", true, 7, 3, 1, ""},
    {"abc 1 2 3 05 63\n", true, 1, 2, 3, "05 63"},
    {"abc 4294967301 1 1\n", true, 5, 1, 1, ""},  // a 32-bit stamp wraps
    {"abc 1 2 3 1 1\n", false},                    // repeated mask
    {"abc 1 2 3 4 1\n", false},                    // decreasing
    {"abc 1 2 3 100\n", false},                    // three digits
    {"abc 1 12 1\n", false},                       // two-digit cell type
    {"abc 1 2 1", false},                          // no newline
    {"abc 1 2 1  ", false},                        // padding, no newline
    {"abc  2 1\n", false},                         // stamp without digits
    {"abc x 2 1\n", false},
    {"abc 1 2\n", false},
    {"abc 1 2 1x\n", false},
    {"abc 1 2 1 \n", false},  // one blank, then the newline
    {"abc 1 2 3 x\n", false},
    {"abc 1 2 3 1 x\n", false},
};

TEST_F(CellStatus, ReadersParseWellFormedLinesAndRejectMalformedOnes) {
    DmProjectKey *key = open_project();
    // Each line goes through both readers: the sorted lookup of dmGetCellStatus and the sequential
    // dmGetXData.
    for (const LineCase &c : line_cases) {
        SCOPED_TRACE(c.line);
        write_xdata(c.line);
        // Clearing the recorded hook calls first lets the checks below see only what this lookup
        // reported.
        ts::clear_hook_calls();
        int found = lookup(key, "abc");
        if (c.well_formed) {
            ASSERT_EQ(found, 0);
            EXPECT_EQ(status_.timestamp, c.timestamp);
            EXPECT_EQ(status_.celltype, c.celltype);
            EXPECT_EQ(status_.interfacetype, c.interfacetype);
            EXPECT_STREQ(status_.masks, c.masks);
            EXPECT_EQ(std::string(status_.name), "abc");  // the caller's text
            // Even a successful lookup leaves dmerrno at DM_ERR_NOCELL, and it reports nothing
            // through the hook.
            EXPECT_EQ(dmerrno, DM_ERR_NOCELL);
            EXPECT_TRUE(hooks().empty());
        } else {
            // When the sought name's own line is malformed, the lookup fails with -1 and
            // DM_ERR_READ, and the hook receives the function's name once.
            EXPECT_EQ(found, -1);
            EXPECT_EQ(dmerrno, DM_ERR_READ);
            EXPECT_EQ(hooks(), std::vector<std::string>{"dmGetCellStatus"});
        }

        ts::clear_hook_calls();
        FILE *fp = dmOpenXData(key, "r");
        ASSERT_NE(fp, nullptr);
        DmCellStatus st{};
        // dmGetXData returns 1 for a well-formed line, -1 for a malformed one and 0 at the end, so
        // a one-line file gives 1 then 0.
        int got = dmGetXData(fp, &st);
        if (c.well_formed) {
            ASSERT_EQ(got, 1);
            EXPECT_STREQ(st.name, "abc");
            EXPECT_EQ(st.timestamp, c.timestamp);
            EXPECT_EQ(st.celltype, c.celltype);
            EXPECT_EQ(st.interfacetype, c.interfacetype);
            EXPECT_STREQ(st.masks, c.masks);
            EXPECT_EQ(dmGetXData(fp, &st), 0);
        } else {
            EXPECT_EQ(got, -1);
            EXPECT_EQ(dmerrno, DM_ERR_READ);
            EXPECT_EQ(hooks(), std::vector<std::string>{"dmGetXData"});
        }
        // Closing releases the stream before the next iteration's write_xdata replaces the file.
        std::fclose(fp);
    }
}

struct LookupCase {
    const char *what;
    std::string content;
    const char *name;
    int result;
    short celltype;  // when found
};

// Fills the gap between start and end with blanks up to a total of length bytes. For example,
// padded("abc 1 4 3 1", 1023, "\n") is 11 bytes, 1011 blanks and the newline.
std::string padded(const std::string &start, std::size_t length, const std::string &end) {
    return start + std::string(length - start.size() - end.size(), ' ') + end;
}

TEST_F(CellStatus, LookupFollowsTheSortedOrder) {
    // The lookup stops at the first line that sorts after the name, so an out-of-order line hides
    // the ones behind it, and a longer name sorts after its prefix. Bytes compare as signed, which
    // puts "ab\xe9" before "ab". A 1023-byte line with its newline is read and a 1024-byte one is
    // not. A malformed line with another name is passed over, but one with the sought name gives
    // -1.
    const LookupCase cases[] = {
        {"empty file", "", "abc", 1, 0},
        {"longer name sorts after", "abc 1 2 1\n", "ab", 1, 0},
        {"prefix line skipped", "abc 1 2 1\nabcd 1 3 1\n", "abcd", 0, 3},
        {"blank line skipped", "\nabc 1 2 1\n", "abc", 0, 2},
        {"out of order hides", "b 1 2 1\na 1 3 1\n", "a", 1, 0},
        {"signed bytes sort first", "ab\xe9 1 2 1\nab 1 3 1\n", "ab", 0, 3},
        {"other malformed line ignored", "abc 1 2 1 x\nabd 1 3 1\n", "abd", 0, 3},
        {"longest line", padded("abc 1 4 3 1", 1023, "\n"), "abc", 0, 4},
        {"line too long", padded("abc 1 4 3 1", 1024, "\n"), "abc", -1, 0},
        // The tail of a cut line must not be taken for a line of its own.
        {"tail of a long line", padded("a 1 1 1", 1023, "") + "c 1 3 1\nc 1 2 1\n", "c", 0, 2},
    };
    DmProjectKey *key = open_project();
    for (const LookupCase &c : cases) {
        SCOPED_TRACE(c.what);
        write_xdata(c.content);
        EXPECT_EQ(lookup(key, c.name), c.result);
        // Only a found record has fields worth comparing. A result of 1 instead resets them from
        // the junk that lookup set.
        if (c.result == 0) {
            EXPECT_EQ(status_.celltype, c.celltype);
        }
        if (c.result == 1) {
            EXPECT_EQ(dmerrno, DM_ERR_NOCELL);
            EXPECT_EQ(status_.timestamp, 0);
            EXPECT_EQ(status_.celltype, 1);
            EXPECT_EQ(status_.interfacetype, 1);
            EXPECT_STREQ(status_.masks, "");
        }
    }
}

// Unlike the lookup, dmGetXData neither stops early nor skips. The blank line, the 1100-byte line
// and the line starting with a blank each come back once as -1 ("bad"). The overlong line's
// remainder is consumed rather than returned as a line, and each -1 records one hook call.
TEST_F(CellStatus, LineReaderReturnsEveryLineInFileOrder) {
    DmProjectKey *key = open_project();
    write_xdata("b 1 2 1\n\na 1 3 1\n" + padded("c 1 1 1", 1100, "\n") + " d 1 1 1\nd 2 2 1\n");
    FILE *fp = dmOpenXData(key, "r");
    ASSERT_NE(fp, nullptr);
    DmCellStatus st{};
    std::vector<std::string> seen;
    int got;
    while ((got = dmGetXData(fp, &st)) != 0)
        seen.push_back(got == 1 ? std::string(st.name) + " " + std::to_string(st.celltype) : "bad");
    std::fclose(fp);
    EXPECT_EQ(seen, (std::vector<std::string>{"b 2", "bad", "a 3", "bad", "bad", "d 2"}));
    EXPECT_EQ(hooks(), std::vector<std::string>(3, "dmGetXData"));
}

TEST_F(CellStatus, LookupFailuresAndQuietAnswers) {
    DmProjectKey *key = open_project();
    write_xdata("abc 1 2 1\n");

    // A null record fails with DM_ERR_READ, while a null or empty name fails with DM_ERR_NOCELL.
    // All three failures go through the hook.
    EXPECT_EQ(dmGetCellStatus(key, nullptr), -1);
    EXPECT_EQ(dmerrno, DM_ERR_READ);
    char empty[] = "";
    for (char *name : {static_cast<char *>(nullptr), empty}) {
        DmCellStatus st{name, 0, 0, 0, nullptr};
        // Zeroing dmerrno before each call shows that the value comes from that call.
        dmerrno = 0;
        EXPECT_EQ(dmGetCellStatus(key, &st), -1);
        EXPECT_EQ(dmerrno, DM_ERR_NOCELL);
    }
    EXPECT_EQ(hooks(), std::vector<std::string>(3, "dmGetCellStatus"));

    ts::clear_hook_calls();
    // A null project key and a missing file are both quiet "not found" answers: result 1, the
    // fields reset, dmerrno telling which case, and no hook call.
    EXPECT_EQ(lookup(nullptr, "abc"), 1);
    EXPECT_EQ(dmerrno, DM_ERR_BADPROJECT);
    EXPECT_EQ(status_.celltype, 1);

    ts::remove_tree(xdata());
    EXPECT_EQ(lookup(key, "abc"), 1);
    EXPECT_EQ(dmerrno, DM_ERR_OPENFILE);
    EXPECT_STREQ(status_.masks, "");
    EXPECT_TRUE(hooks().empty());
}

// Reading the file once: every lookup and probe answers as a reading of the
// file itself does (result, fields, dmerrno, hook calls), whatever the
// order of the lines, cut lines, NUL and high bytes, and a missing file.
TEST_F(CellStatus, ReadingOnceAnswersAsReadingTheFile) {
    // Each file probes one trait: sorted and unsorted lines, blank and high-byte lines, and an
    // embedded NUL (the explicit length 19 keeps the bytes after it). Others cover a last line
    // without a newline, malformed lines, an overlong line and a cut line's tail.
    const std::string files[] = {
        "",
        "a 0000000005 1 1\nab 0000000007 2 3 1 4\nabc 0000000009 3 1   \nb 1 2 1\n",
        "m 1 2 1\nb 1 3 1\nz 1 4 1\nc 1 5 1\nzz 1 1 1\nab 1 2 1\n",
        "\nab\xe9 1 2 1\nab 1 3 1\n\xe9 1 4 1\n",
        std::string("a\0b 1 2 1\nab 1 3 1\n", 19),
        "a 1 2 1\nb 1 3 1",
        "a 1 12 1\nb 1 2 3 4 4\nc 1 1 1\n",
        padded("abc 1 4 3 1", 1024, "\n") + "abd 1 2 1\n",
        padded("a 1 1 1", 1023, "") + "c 1 3 1\nc 1 2 1\n",
    };
    const char *const names[] = {"a", "ab", "abc", "abcd", "abd", "b", "c", "m", "z", "zz", "ab\xe9", "\xe9", "0"};
    DmProjectKey *key = open_project();
    // Collects all a caller can observe. That is the dmStatXData result, then for each name the
    // result, dmerrno, the fields when found and the hook calls, with hooks cleared and dmerrno
    // zeroed before each lookup.
    const auto answers = [&] {
        std::vector<std::string> out;
        struct stat st;
        out.push_back("stat " + std::to_string(dmStatXData(key, &st)));
        for (const char *name : names) {
            ts::clear_hook_calls();
            dmerrno = 0;
            const int r = lookup(key, name);
            std::string a = std::string(name) + " " + std::to_string(r) + " " + std::to_string(dmerrno);
            if (r >= 0)
                a += " " + std::to_string(status_.timestamp) + " " + std::to_string(status_.celltype) + " " +
                     std::to_string(status_.interfacetype) + " [" + status_.masks + "]";
            for (const std::string &h : hooks()) a += " " + h;
            out.push_back(a);
        }
        return out;
    };
    // The extra pass, with f equal to the number of files, removes the file so the missing-file
    // answers are compared too.
    for (std::size_t f = 0; f <= std::size(files); ++f) {
        SCOPED_TRACE(f);
        if (f < std::size(files))
            write_xdata(files[f]);
        else
            ts::remove_tree(xdata());
        const std::vector<std::string> each = answers();
        // The answers taken with reading-once off are the reference. Turning it off again after
        // comparing lets the next pass see the file that write_xdata puts in place.
        _dmReadCellStatusOnce(true);
        EXPECT_EQ(answers(), each);
        _dmReadCellStatusOnce(false);
    }
}

// Reading the file once, a run keeps what it read while another run
// replaces the file, and reads anew what it writes or removes itself, and
// the file of a project it opens again.
TEST_F(CellStatus, ReadingOnceSeesWhatThisRunChanges) {
    DmProjectKey *key = open_project();
    struct stat st;
    write_xdata("b 1 2 1\n");
    // Reading once starts while the file holds only b, so a is not found.
    _dmReadCellStatusOnce(true);
    EXPECT_EQ(lookup(key, "a"), 1);
    // Written outside the library, this change stays unseen while reading once.
    write_xdata("a 1 3 1\nb 1 2 1\n");  // by another run
    EXPECT_EQ(lookup(key, "a"), 1);

    // A write through dmOpenXData in this run makes the next lookup read the file again, finding a
    // with cell type 4.
    FILE *update = dmOpenXData(key, "r+");
    ASSERT_NE(update, nullptr);
    std::fputs("a 1 4 1\nb 1 2 1\n", update);
    std::fclose(update);
    EXPECT_EQ(lookup(key, "a"), 0);
    EXPECT_EQ(status_.celltype, 4);

    EXPECT_EQ(dmStatXData(key, &st), 0);
    EXPECT_EQ(dmUnlinkXData(key), 0);
    // After dmUnlinkXData this run sees no file, and the lookup answers as for a missing file.
    EXPECT_EQ(dmStatXData(key, &st), -1);
    EXPECT_EQ(lookup(key, "a"), 1);
    EXPECT_EQ(dmerrno, DM_ERR_OPENFILE);

    write_xdata("a 1 5 1\n");  // by another run
    // The other run's file stays unseen until the project is closed and opened again, which reads
    // it anew.
    EXPECT_EQ(dmStatXData(key, &st), -1);
    ASSERT_EQ(dmCloseProject(key, DM_COMPLETE), 0);
    key = open_project();
    EXPECT_EQ(dmStatXData(key, &st), 0);
    EXPECT_EQ(lookup(key, "a"), 0);
    EXPECT_EQ(status_.celltype, 5);
    _dmReadCellStatusOnce(false);
    EXPECT_TRUE(hooks().empty());
}

// Whether they fail or succeed, the probes leave dmerrno at 99 and call no hook. Only their return
// values report.
TEST_F(CellStatus, ProbesReportOnlyThroughTheirResult) {
    DmProjectKey *key = open_project();
    struct stat st;
    dmerrno = 99;
    EXPECT_EQ(dmStatXData(key, &st), -1);
    EXPECT_EQ(dmOpenXData(key, "r"), nullptr);
    EXPECT_EQ(dmUnlinkXData(key), -1);
    EXPECT_EQ(dmerrno, 99);
    EXPECT_TRUE(hooks().empty());

    write_xdata("abc 1 2 1\n");
    ASSERT_EQ(dmStatXData(key, &st), 0);
    // "abc 1 2 1\n" is 10 bytes.
    EXPECT_EQ(st.st_size, 10);

    FILE *readonly = dmOpenXData(key, "r");
    ASSERT_NE(readonly, nullptr);
    EXPECT_EQ(std::fgetc(readonly), 'a');
    EXPECT_EQ(std::fputc('x', readonly), EOF);  // not open for writing
    std::fclose(readonly);

    FILE *update = dmOpenXData(key, "r+");
    ASSERT_NE(update, nullptr);
    // Mode "r+" overwrites the first three bytes in place and keeps the rest of the file.
    std::fputs("xyz", update);
    std::fclose(update);
    EXPECT_EQ(ts::read_file(xdata()), "xyz 1 2 1\n");

    EXPECT_EQ(dmUnlinkXData(key), 0);
    EXPECT_FALSE(ts::exists(xdata()));
    EXPECT_EQ(dmerrno, 99);
}

}  // namespace
