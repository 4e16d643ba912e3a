// String utilities: each function's cases as tables, the wrapping of the
// number scanners, the formatting limit, and the file and descriptor
// readers and writers with their failures.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "libstd/STDException.h"
#include "libstd/STDString.h"
#include "helpers.h"

namespace {

using namespace libstd;

// hex_string writes two lowercase digits per byte for the given count only. repeat gives "" for a
// count of zero or below. pad_right pads only up to the width and never truncates, and a negative
// width leaves the text as it is.
TEST(StringUtilities, HexRepeatPadAndCase) {
    const unsigned char bytes[] = {0x00, 0xAB, 0xFF, 0x10};
    EXPECT_EQ(hex_string(bytes, 3), "00abff");
    EXPECT_EQ(hex_string(bytes, 4), "00abff10");
    EXPECT_EQ(hex_string(bytes, 0), "");

    EXPECT_EQ(repeat("ab", 3), "ababab");
    EXPECT_EQ(repeat("ab", 1), "ab");
    EXPECT_EQ(repeat("ab", 0), "");
    EXPECT_EQ(repeat("ab", -1), "");
    EXPECT_EQ(repeat("", 5), "");

    EXPECT_EQ(pad_right("abc", 5, '.'), "abc..");
    EXPECT_EQ(pad_right("abcdef", 5, '.'), "abcdef");
    EXPECT_EQ(pad_right("abc", 3, '.'), "abc");
    EXPECT_EQ(pad_right("abc", -4, '.'), "abc");
    EXPECT_EQ(pad_right("", 2, ' '), "  ");

    // The 9-byte string holds a byte above 127 and an embedded NUL; case changes touch only ASCII
    // letters and keep the length.
    const std::string mixed("aZ9_\xe9 q\0x", 9);
    EXPECT_EQ(to_upper(mixed), std::string("AZ9_\xe9 Q\0X", 9));
    EXPECT_EQ(to_lower(mixed), std::string("az9_\xe9 q\0x", 9));
}

// 2047 characters is the longest accepted text: 2048 trips the assertion that the length stays
// below the buffer size.
TEST(StringUtilities, Format) {
    EXPECT_EQ(format("%d-%s", 7, "x"), "7-x");
    EXPECT_EQ(format("%s", ""), "");
    EXPECT_EQ(format("%s", std::string(2047, 'a').c_str()), std::string(2047, 'a'));
}

TEST(StringUtilities, FormatOfAnOverlongTextIsAnAssertion) {
    for (std::size_t n : {2048, 100000}) {
        // The assertion aborts, so each length runs in its own child.
        auto r = ts::run_in_child([n] { format("%s", std::string(n, 'a').c_str()); });
        EXPECT_EQ(r.signal(), SIGABRT);
        EXPECT_EQ(r.err, "\ninternal: *** Assertion `len < buflen' failed at libstd/STDString:51\n");
    }
}

TEST(StringUtilities, TrimIndentReplaceAndSplit) {
    // Only space, tab, CR and LF are trimmed, and only at the end: form feed and vertical tab
    // stay, as do leading spaces.
    const std::pair<std::string, std::string> trims[] = {
        {"a b \t\r\n", "a b"}, {" \n", ""}, {"", ""}, {"  a", "  a"}, {"a\fb\v", "a\fb\v"}};
    for (const auto &[in, out] : trims) EXPECT_EQ(trim_right(in), out) << in;

    // Non-empty lines get the indent, empty lines stay empty, and a last line without a newline
    // gets one.
    const std::pair<std::string, std::string> indents[] = {
        {"a\n\nb", "  a\n\n  b\n"}, {"a\n", "  a\n"}, {"", ""}, {"\n", "\n"}, {"a", "  a\n"}};
    for (const auto &[in, out] : indents) EXPECT_EQ(indent(in, 2), out) << in;
    EXPECT_EQ(indent("a\nb\n", 0), "a\nb\n");

    struct Replace {
        const char *pattern, *text, *replacement, *result;
    };
    // Matches are taken left to right without overlap ("aaa" gives "ba"), and inserted text is not
    // searched again ("a" to "aa" in "abca" gives "aabcaa"). An empty pattern leaves the text
    // unchanged.
    const Replace replaces[] = {
        {"aa", "aaa", "b", "ba"},     {"aa", "aaaa", "b", "bb"},   {"x", "abc", "y", "abc"},
        {"a", "abca", "aa", "aabcaa"}, {"ab", "ab", "", ""},        {"", "abc", "y", "abc"},
        {"b", "", "y", ""},
    };
    for (const Replace &c : replaces)
        EXPECT_EQ(replace_all(c.pattern, c.text, c.replacement), c.result) << c.text;

    struct Split {
        const char *text;
        std::vector<std::string> lines;
    };
    // A trailing newline ends the last line without adding an empty one, "\n" alone is one empty
    // line, and CR stays part of its line.
    const Split splits[] = {
        {"a\n\nb\n", {"a", "", "b"}}, {"", {}}, {"a", {"a"}}, {"\n", {""}},
        {"a\r\nb", {"a\r", "b"}},
    };
    for (const Split &c : splits) {
        // The vector starts with "kept" to show split_lines appends rather than replaces.
        std::vector<std::string> lines{"kept"};
        split_lines(c.text, lines);
        std::vector<std::string> expected{"kept"};
        expected.insert(expected.end(), c.lines.begin(), c.lines.end());
        EXPECT_EQ(lines, expected) << c.text;
    }
}

// parse_unsigned wraps modulo 2^32 into an int: 4294967296 gives 0, and 99999999999 - 23 *
// 4294967296 = 1215752191. parse_int negates after wrapping, so "-4294967295" gives 1. It refuses
// "+", and a lone "-" is consumed even when no digit follows.
TEST(StringUtilities, Scanners) {
    struct Case {
        const char *text;
        bool (*scan)(const char **, int *);
        bool ok;
        int value;
        int consumed;
    };
    const Case cases[] = {
        {"123x", parse_unsigned, true, 123, 3},
        {"0", parse_unsigned, true, 0, 1},
        {"x1", parse_unsigned, false, -7, 0},
        {"-1", parse_unsigned, false, -7, 0},
        {"", parse_unsigned, false, -7, 0},
        {"4294967295", parse_unsigned, true, -1, 10},
        {"4294967296", parse_unsigned, true, 0, 10},
        {"2147483648", parse_unsigned, true, INT_MIN, 10},
        {"99999999999", parse_unsigned, true, 1215752191, 11},
        {"-12x", parse_int, true, -12, 3},
        {"12", parse_int, true, 12, 2},
        {"-x", parse_int, false, -7, 1},
        {"-", parse_int, false, -7, 1},
        {"+1", parse_int, false, -7, 0},
        {"--1", parse_int, false, -7, 1},
        {"-2147483648", parse_int, true, INT_MIN, 11},
        {"2147483648", parse_int, true, INT_MIN, 10},
        {"-4294967295", parse_int, true, 1, 11},
        {"007", parse_int, true, 7, 3},
    };
    for (const Case &c : cases) {
        const char *cursor = c.text;
        // The value starts at -7 so each failing row shows the output left untouched.
        int value = -7;
        EXPECT_EQ(c.scan(&cursor, &value), c.ok) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
        EXPECT_EQ(cursor - c.text, c.consumed) << c.text;
    }

    // An identifier starts with a letter or underscore, and bytes above 127 end it or refuse it.
    // On failure out is cleared to "" while the cursor stays put.
    const std::pair<const char *, const char *> identifiers[] = {
        {"_a1+b", "_a1"}, {"Zz_9", "Zz_9"}, {"1a", nullptr}, {"", nullptr}, {"\xe9x", nullptr},
        {"a\xe9", "a"},
    };
    for (auto [text, ident] : identifiers) {
        const char *cursor = text;
        std::string out = "old";
        EXPECT_EQ(parse_identifier(&cursor, out), ident != nullptr) << text;
        EXPECT_EQ(out, ident ? ident : "") << text;
        EXPECT_EQ(cursor - text, ident ? std::strlen(ident) : 0) << text;
    }
}

TEST(StringUtilities, StreamReaders) {
    // read_line consumes the newline but keeps trailing blanks, and reading at the end returns ""
    // and sets eof.
    std::istringstream lines("x \t\ny");
    EXPECT_EQ(read_line(lines), "x \t");
    EXPECT_EQ(lines.get(), 'y');
    std::istringstream empty("");
    EXPECT_EQ(read_line(empty), "");
    EXPECT_TRUE(empty.eof());
    std::istringstream last("z");
    EXPECT_EQ(read_line(last), "z");
    EXPECT_TRUE(last.eof());

    // On a mismatch exactly failbit is set. The matching prefix is consumed, but the mismatching
    // character is not, so 'd' is still there after clearing.
    std::istringstream abd("abd");
    EXPECT_FALSE(expect_text(abd, "abc"));
    EXPECT_EQ(abd.rdstate(), std::ios::failbit);
    abd.clear();
    EXPECT_EQ(abd.get(), 'd');

    std::istringstream ab("ab");
    EXPECT_FALSE(expect_text(ab, "abc"));  // the end of the stream is a mismatch too
    EXPECT_EQ(ab.rdstate(), std::ios::failbit);

    // Bytes above 127 compare as plain bytes, and an empty text matches without consuming
    // anything.
    std::istringstream high("\xe9z");
    EXPECT_TRUE(expect_text(high, "\xe9"));
    EXPECT_TRUE(expect_text(high, ""));
    EXPECT_EQ(high.get(), 'z');
}

TEST(StringUtilities, WholeFileRoundTripKeepsEveryByte) {
    ts::TempDir dir;
    const std::string path = dir / "f";
    // Content comes first and the path second; the NUL and the 0xff byte must survive the round
    // trip.
    const std::string bytes("a\0b\n\xff", 5);
    write_file(bytes, path);
    EXPECT_EQ(read_file(path), bytes);
    write_file("", path);  // truncates
    EXPECT_EQ(read_file(path), "");
}

// Files whose size the system reports as 0 are read to their end, as a
// plain read to the end reads them: the environment of a shell started
// with a variable larger than any first guess of a reader, which stays as
// it was while the shell waits for its cat, and this process's command line.
TEST(StringUtilities, ReadFileReadsToTheEndWhateverTheSizeSaid) {
    // The shell prints "ready" once started and then blocks in cat, so its environment is in place
    // and stays fixed while it is read. The reference content comes from a plain read loop, since
    // stat reports size 0 for both files.
    ts::ProgramRun run;
    run.argv = {"/bin/sh", "-c", "echo ready; cat"};
    run.env_set = {{"LIBSTD_TEST_BIG", std::string(100000, 'x')}};
    ts::StartedProgram shell(run);
    ASSERT_TRUE(shell.wait_for("ready"));
    for (const std::string &path :
         {"/proc/" + std::to_string(shell.pid()) + "/environ", std::string("/proc/self/cmdline")}) {
        struct stat st;
        ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
        EXPECT_EQ(st.st_size, 0) << path;
        std::string whole;
        const int fd = ::open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0) << path;
        char chunk[512];
        for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) whole.append(chunk, n);
        ::close(fd);
        EXPECT_NE(whole, "") << path;
        EXPECT_EQ(read_file(path), whole) << path;
    }
    EXPECT_EQ(shell.finish().exit_code(), 0);
}

// The message of the STDSystemException that fn throws.
template <class Fn>
std::string system_error(Fn fn) {
    return started::thrown<STDSystemException>(fn);
}

TEST(StringUtilities, FileFailuresThrowWithTheirCause) {
    // A failed open names the file and adds strerror of the cause; opening for writing says so in
    // the message.
    ts::TempDir dir;
    const std::string missing = dir / "missing";
    EXPECT_EQ(system_error([&] { read_file(missing); }),
              "Unable to open file `" + missing + "': " + std::strerror(ENOENT) + ".");
    const std::string below = dir / "missing/f";
    EXPECT_EQ(system_error([&] { write_file("x", below); }),
              "Unable to open file `" + below + "' for writing: " + std::strerror(ENOENT) + ".");
    EXPECT_EQ(system_error([&] { write_file("x", dir.path()); }),
              "Unable to open file `" + dir.path() + "' for writing: " + std::strerror(EISDIR) +
                  ".");
}

// Writing refuses a link with ELOOP, even a dangling one, so the target keeps "kept" and the
// dangling link's target is never created.
TEST(StringUtilities, WriteFileNeverWritesThroughALink) {
    ts::TempDir dir;
    const std::string target = dir / "target", link = dir / "link", dangling = dir / "dangling";
    write_file("kept", target);
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    ASSERT_EQ(symlink((dir / "created").c_str(), dangling.c_str()), 0);
    for (const std::string &path : {link, dangling})
        EXPECT_EQ(system_error([&] { write_file("x", path); }),
                  "Unable to open file `" + path + "' for writing: " + std::strerror(ELOOP) + ".");
    EXPECT_EQ(read_file(target), "kept");
    EXPECT_EQ(read_file(link), "kept");  // reading follows the link
    EXPECT_FALSE(ts::exists(dir / "created"));
}

// Only regular files are read or written, and opening never waits: a FIFO
// without its other end, a device or a directory is refused at once (the
// child's alarm fails an open that waits), and nothing goes into the FIFO.
TEST(StringUtilities, OnlyRegularFilesAreReadOrWritten) {
    ts::TempDir dir;
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The non-blocking reader gives the FIFO a reading end, so opening it for writing would not
    // fail for lack of one. If write_file throws, one byte is read back, and "written: " is
    // printed only if data got through.
    const auto with_reader = [&] {
        const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        try {
            write_file("x", fifo);
        } catch (...) {
            char c;
            if (::read(reader, &c, 1) > 0) std::printf("written: ");
            ::close(reader);
            throw;
        }
    };
    // Refusing a file that is not regular gives a message without a cause. A FIFO without a reader
    // fails the open itself with ENXIO.
    const std::pair<std::function<void()>, std::string> cases[] = {
        {[&] { read_file(fifo); }, "Unable to open file `" + fifo + "'."},
        {[&] { write_file("x", fifo); },
         "Unable to open file `" + fifo + "' for writing: " + std::strerror(ENXIO) + "."},
        {with_reader, "Unable to open file `" + fifo + "' for writing."},
        {[&] { read_file(dir.path()); }, "Unable to open file `" + dir.path() + "'."},
        {[] { read_file("/dev/null"); }, "Unable to open file `/dev/null'."},
        {[] { write_file("x", "/dev/null"); }, "Unable to open file `/dev/null' for writing."},
        {[] { write_file("x", "/dev/full"); }, "Unable to open file `/dev/full' for writing."},
    };
    for (const auto &[fn, message] : cases) {
        auto r = ts::run_in_child([&] {
            // An open that blocks would be ended by SIGALRM after 5 seconds, which fails the
            // exit-code check.
            alarm(5);
            std::printf("%s", started::thrown(fn).c_str());
        });
        EXPECT_EQ(r.exit_code(), 0) << message;
        EXPECT_EQ(r.out, message);
    }
}

TEST(StringUtilities, FileSizeLimitIsAFailedWrite) {
    // A write past the file-size limit fails with EFBIG instead of passing
    // silently; the child ignores the signal that reports it.
    ts::TempDir dir;
    const std::string path = dir / "big";
    auto r = ts::run_in_child([&] {
        // SIGXFSZ is ignored so that the oversized write fails with EFBIG instead of killing the
        // child; the limit allows 4 bytes.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {4, 4};
        setrlimit(RLIMIT_FSIZE, &limit);
        std::printf("%s", system_error([&] { write_file(std::string(10000, 'x'), path); }).c_str());
    });
    // A failed write is reported as a failed open: the file was not written.
    EXPECT_EQ(r.out, "Unable to open file `" + path + "' for writing: " + std::strerror(EFBIG) + ".");
    // The 4 bytes that fit under the limit remain in the file after the failure.
    EXPECT_EQ(ts::read_file(path), "xxxx");
}

TEST(StringUtilities, ReadFdStopsAtTheFirstShortRead) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const std::string first(1024, 'a'), second(1000, 'b');
    ASSERT_EQ(write(fds[1], first.data(), first.size()), 1024);
    ASSERT_EQ(write(fds[1], second.data(), second.size()), 1000);
    // Both writes are already in the pipe, so one call returns all 2024 bytes; "tail", written
    // later, needs the next call, and after the writer closes, a call returns "".
    EXPECT_EQ(read_fd(fds[0]), first + second);
    ASSERT_EQ(write(fds[1], "tail", 4), 4);
    close(fds[1]);
    EXPECT_EQ(read_fd(fds[0]), "tail");
    EXPECT_EQ(read_fd(fds[0]), "");  // end of file
    close(fds[0]);

    // An empty non-blocking pipe ends the reading quietly; a bad descriptor throws.
    ASSERT_EQ(pipe(fds), 0);
    // With O_NONBLOCK the read of an empty pipe fails with EAGAIN, which read_fd treats as the
    // end.
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    EXPECT_EQ(read_fd(fds[0]), "");
    close(fds[0]);
    close(fds[1]);
    // fds[0] is closed by now, so the read fails with EBADF and throws.
    EXPECT_EQ(system_error([&] { read_fd(fds[0]); }),
              std::string("While reading from file descriptor: ") + std::strerror(EBADF) + ".");
}

}  // namespace
