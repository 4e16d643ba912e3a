// The library's formatter: "%s" and "%d", the bad conversions with their
// report, and texts that do not fit their buffer; and the heap copies.
#include <climits>
#include <string>
#include <vector>

#include "dmfixture.h"
#include "dmint.h"

namespace {

struct FormatCase {
    const char *fmt;  // formatted with the values "a", "b", -12
    const char *text;
    int result;
    const char *hook;  // nullptr: no report
};

const FormatCase format_cases[] = {
    {"%s/%s/%d", "a/b/-12", 0, nullptr},
    {"plain", "plain", 0, nullptr},
    {"", "", 0, nullptr},
    {"x%s%", "xa", -1, "_dmSprintf: "},
    {"%s%%d", "a", -1, "_dmSprintf: %d"},
    {"<%x>", "<", -1, "_dmSprintf: x>"},
    {"%s %s %d %s", "a b -12 ", -1, "_dmSprintf: s"},  // more conversions than values
};

TEST(DmSprintf, Conversions) {
    for (const FormatCase &c : format_cases) {
        SCOPED_TRACE(c.fmt);
        ts::clear_hook_calls();
        dmerrno = 0;
        char buf[64];
        EXPECT_EQ(_dmSprintf(buf, c.fmt, "a", "b", -12), c.result);
        EXPECT_STREQ(buf, c.text);
        if (c.hook) {
            EXPECT_EQ(dmerrno, DM_ERR_INTERNAL);
            EXPECT_EQ(ts::hook_calls(), std::vector<std::string>{c.hook});
        } else {
            EXPECT_EQ(dmerrno, 0);
            EXPECT_TRUE(ts::hook_calls().empty());
        }
    }
}

TEST(DmSprintf, Integers) {
    const std::pair<int, const char *> cases[] = {
        {0, "0"}, {7, "7"}, {-12, "-12"}, {INT_MAX, "2147483647"}, {INT_MIN, "-2147483648"}};
    for (auto [value, text] : cases) {
        char buf[16];
        EXPECT_EQ(_dmSprintf(buf, "%d", value), 0);
        EXPECT_STREQ(buf, text);
    }
}

TEST(DmSprintf, TextThatDoesNotFitIsCutAndReported) {
    ts::clear_hook_calls();
    char buf[8];
    EXPECT_EQ(_dmSprintf(buf, "%s", "1234567"), 0);
    EXPECT_STREQ(buf, "1234567");
    EXPECT_EQ(_dmSprintf(buf, "%s/%d", "12345", 678), DM_FMT_TOO_LONG);
    EXPECT_STREQ(buf, "12345/6");
    EXPECT_TRUE(ts::hook_calls().empty());  // the caller reports its own path failure
}

TEST(DmStrSave, CopiesAndFrees) {
    EXPECT_EQ(_dmStrSave(nullptr), nullptr);
    const char text[] = "cell";
    char *copy = _dmStrSave(text);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, text);
    EXPECT_STREQ(copy, text);
    _dmStrFree(copy);
    _dmStrFree(nullptr);
}

}  // namespace
