// The exception family of the runtime library: severities and their names,
// the full message, the system-error, command-status, thread-stop and
// task-failure variants, and their printing.
#include "libstd/STDException.h"

#include <cerrno>
#include <cstring>

#include "libstd/assertions.h"

namespace libstd {

namespace {

const char *const severity_names[] = {"warning", "error", "fatal", "internal"};

// An empty text becomes "System error", and one trailing full stop is dropped so that the result
// ends in exactly one: "Open failed." gives "Open failed: ", the strerror text, and ".".
std::string system_message(std::string text, int error) {
    if (text.empty()) text = "System error";
    if (text.back() == '.') text.pop_back();
    return text + ": " + std::strerror(error) + ".";
}

}  // namespace

const char *severity_name(int severity) {
    // Any value outside severity_warning to severity_internal gives null, which the constructor's
    // assertion turns into a failure.
    if (severity < severity_warning || severity > severity_internal) return nullptr;
    return severity_names[severity - 1];
}

STDException::STDException(const std::string &message, int severity)
    : severity_(severity), message_(message) {
    STD_ASSERT(severity_name(severity) != nullptr);
    // The full message is built once and kept, so the pointer what() returns stays valid for the
    // exception's life and what() itself never allocates.
    what_ = full_message();
}

STDException::~STDException() = default;

const char *STDException::what() const noexcept { return what_.c_str(); }

std::string STDException::full_message() const {
    return std::string(severity_name(severity_)) + ": " + message_;
}

STDSystemException::STDSystemException(const std::string &text)
    : STDSystemException(text, errno) {}

STDSystemException::STDSystemException(const std::string &text, int error)
    : STDException(system_message(text, error), severity_error) {}

STDSystemException::~STDSystemException() = default;

STDExecuteException::STDExecuteException(int status)
    : STDException("Command exited with status `" + std::to_string(status) + "'.",
                   severity_error),
      status_(status) {}

STDExecuteException::~STDExecuteException() = default;

STDThreadStopException::STDThreadStopException()
    : STDException("Thread stop not caught.", severity_error) {}

STDThreadStopException::~STDThreadStopException() = default;

STDTaskFailedException::STDTaskFailedException(const std::string &message, int severity)
    : STDException(message, severity) {}

STDTaskFailedException::~STDTaskFailedException() = default;

std::ostream &print_exception(std::ostream &out, const STDException &e) {
    return out << e.full_message();
}

}  // namespace libstd
