// Error numbers and their texts, the error report dmPerror, the fatal path
// and the one failure mechanism every library function uses: store the
// number, call the application's hook, return the failure value; and the
// capture that holds reports back for a later replay.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dmint.h"

const char *dmErrorList[DM_NUM_ERRORS] = {
    "VXL error number 0",
    "error in system call",
    "VXL internal error",
    "bad arguments to VXL function call",
    "mode is invalid for key",
    "bad project",
    "bad view",
    "cell does not exist",
    "bad key",
    "cell is already checked out",
    "cannot open primary file for writing",
    "illegal recursion",
    "cell already exists",
    "cannot open technology file",
    "dmPutDesignData write error",
    "dmGetDesignData read error",
    "bad format",
    "unknown process id",
    "cannot access process data",
    "no more core",
    "process data read error",
    "bad current view",
    "bad name",
    "view does not exist",
    "view already exists",
    "project is locked",
    "cannot open file",
    "bad VXL environment",
    "no celllist present",
    "already initialized",
    "no project list present",
    "no imported celllist present",
    "cannot open file .dmrc",
    "bad release",
    "not yet initialized",
    "design manager error",
    "design manager rejects request",
    "cell is not a root",
    "no father cell",
    "no/wrong celltype",
    "no/wrong interfacetype",
    "no/wrong mask present",
};

namespace {

// The reports held back while a capture lives; NULL: they go to the hook.
std::vector<_DmReport> *captured = nullptr;

}  // namespace

void _dmReport(const char *text) {
    if (captured)
        captured->push_back({dmerrno, errno, text ? text : ""});
    else
        dmError(text);
}

_DmReportCapture::_DmReportCapture(std::vector<_DmReport> &reports)
    : outer_(captured), dmerrno_(dmerrno) {
    captured = &reports;
}

_DmReportCapture::~_DmReportCapture() {
    captured = outer_;
    dmerrno = dmerrno_;
}

void _dmReplayReports(const _DmReport *first, const _DmReport *last) {
    for (; first != last; ++first) {
        dmerrno = first->err;
        errno = first->sys;
        _dmReport(first->text.c_str());
    }
}

_DmFailure _dmFail(int err, const char *context) {
    dmerrno = err;
    _dmReport(context);
    return {};
}

_DmFailure _dmFail2(int err, const char *a, const char *b) {
    dmerrno = err;
    _dmError2(a, b);
    return {};
}

void _dmError2(const char *a, const char *b) {
    // Longer texts are cut to the buffer; the hook always gets a whole string.
    char buf[260];
    _dmSprintf(buf, "%s: %s", a, b);
    _dmReport(buf);
}

void dmPerror(const char *s) {
    int sys = errno;
    if (s) std::fprintf(stderr, "%s: ", s);
    if (dmerrno > 0 && dmerrno < DM_NUM_ERRORS)
        std::fputs(dmErrorList[dmerrno], stderr);
    else
        std::fprintf(stderr, "DMI error number: %d", dmerrno);
    if (dmerrno == DM_ERR_SYSCALL && sys > 0) std::fprintf(stderr, ": %s", std::strerror(sys));
    if (dmerrno == DM_ERR_NOPROCDATA)
        std::fputs("\n   Check the value of the variable 'OKVPATH' and/or"
                   "\n   the process id or path on the second line in the .dmrc file",
                   stderr);
    std::fputc('\n', stderr);
}

namespace {

// The buffer of dmErrorString, made at its first call.
char *error_string = nullptr;

}  // namespace

void _dmForgetErrorString() {
    std::free(error_string);
    error_string = nullptr;
}

char *dmErrorString() {
    char *&buffer = error_string;
    int sys = errno;
    if (!buffer) buffer = static_cast<char *>(std::malloc(128));
    if (!buffer) return nullptr;
    if (dmerrno > 0 && dmerrno < DM_NUM_ERRORS)
        std::snprintf(buffer, 128, "%s", dmErrorList[dmerrno]);
    else
        std::snprintf(buffer, 128, "DMI error number: %d", dmerrno);
    if (dmerrno == DM_ERR_SYSCALL && sys > 0) {
        std::size_t len = std::strlen(buffer);
        std::snprintf(buffer + len, 128 - len, ": %s", std::strerror(sys));
    }
    return buffer;
}

void _dmFatal(const char *fmt, const char *a, const char *b) {
    std::fputs("fatal error in function ", stderr);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::fprintf(stderr, fmt, a, b);
#pragma GCC diagnostic pop
    std::fputc('\n', stderr);
    dmQuit();
    std::exit(2);
}
