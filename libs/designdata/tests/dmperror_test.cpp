// The error report: dmPerror and dmErrorString for table numbers, numbers
// outside the table, system errors and the process-data advice, and the hook
// texts joined by _dmError2.
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "dmfixture.h"
#include "dmint.h"

namespace {

// One report case: the context and number handed to dmPerror, the errno in force, and the expected
// texts. A null context prints no prefix, while an empty one still prints ": ".
struct ReportCase {
    const char *context;  // may be NULL
    int number;
    int sys;              // errno when the report is made
    std::string perror;   // what dmPerror prints
    std::string string;   // what dmErrorString gives
};

// The C library's own text for ENOENT, so the expected reports hold whatever wording the system
// uses.
const std::string enoent = std::strerror(ENOENT);

// Numbers 0, -1 and 42 fall outside the table and print as the bare number. Number 1 adds the
// system text only when errno is nonzero. Number 18 adds two lines of advice to dmPerror but not
// to dmErrorString.
const std::vector<ReportCase> report_cases = {
    {"ctx", 0, 0, "ctx: DMI error number: 0\n", "DMI error number: 0"},
    {"ctx", -1, 0, "ctx: DMI error number: -1\n", "DMI error number: -1"},
    {"ctx", 42, 0, "ctx: DMI error number: 42\n", "DMI error number: 42"},
    {nullptr, 26, ENOENT, "cannot open file\n", "cannot open file"},
    {"", 41, 0, ": no/wrong mask present\n", "no/wrong mask present"},
    {"sys", 1, 0, "sys: error in system call\n", "error in system call"},
    {"sys", 1, ENOENT, "sys: error in system call: " + enoent + "\n",
     "error in system call: " + enoent},
    {"/inst/share/lib/process/processlist", 18, 0,
     "/inst/share/lib/process/processlist: cannot access process data\n"
     "   Check the value of the variable 'OKVPATH' and/or\n"
     "   the process id or path on the second line in the .dmrc file\n",
     "cannot access process data"},
};

TEST(DmPerror, ReportForms) {
    for (const ReportCase &c : report_cases) {
        SCOPED_TRACE(c.perror);
        dmerrno = c.number;
        testing::internal::CaptureStderr();
        // errno is set after the capture starts and again before dmErrorString, so neither call
        // sees a value left over by the step before it.
        errno = c.sys;
        dmPerror(c.context);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.perror);
        errno = c.sys;
        EXPECT_EQ(dmErrorString(), c.string);
    }
}

// The same buffer comes back on every call, so a string kept from one call is overwritten by the
// next: first ends up holding the text for number 6.
TEST(DmPerror, ErrorStringReusesItsBuffer) {
    dmerrno = 5;
    char *first = dmErrorString();
    dmerrno = 6;
    EXPECT_EQ(dmErrorString(), first);
    EXPECT_STREQ(first, "bad view");
}

TEST(DmPerror, JoinedHookTextsAreCutToTheBuffer) {
    ts::clear_hook_calls();
    _dmError2("dmCheckOut", "cell");
    const std::string long_name(300, 'n');
    _dmError2("_dmRmDir: stat", long_name.c_str());
    ASSERT_EQ(ts::hook_calls().size(), 2u);
    EXPECT_EQ(ts::hook_calls()[0], "dmCheckOut: cell");
    // The joined text is cut at 259 characters, and the 16 of "_dmRmDir: stat: " leave room for
    // 243 of the 300-character name.
    EXPECT_EQ(ts::hook_calls()[1], "_dmRmDir: stat: " + long_name.substr(0, 259 - 16));
}

}  // namespace
