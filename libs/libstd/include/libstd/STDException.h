// The exceptions of the runtime and value libraries: an error object with a
// severity and a message, printable as one line "severity: message".
#ifndef LIBSTD_STDEXCEPTION_H
#define LIBSTD_STDEXCEPTION_H

#include <exception>
#include <ostream>
#include <string>

namespace libstd {

// Severities; every exception the system throws has severity_error.
constexpr int severity_warning = 1;
constexpr int severity_error = 2;
constexpr int severity_fatal = 3;
constexpr int severity_internal = 4;

// "warning", "error", "fatal" or "internal"; null for any other value.
const char *severity_name(int severity);

class STDException : public std::exception {
public:
    // severity must be one of the four above.
    STDException(const std::string &message, int severity);
    ~STDException() override;

    // The full message; valid as long as the exception lives.
    const char *what() const noexcept override;
    // The severity name, ": " and the message.
    virtual std::string full_message() const;

    int severity() const { return severity_; }
    const std::string &message() const { return message_; }

private:
    int severity_;
    std::string message_;
    std::string what_;
};

// A failed system call: the context text, ": ", the text of the error
// number and ".". The one-argument form takes errno as it is when the
// arguments are evaluated, so construct it directly after the failing call.
class STDSystemException : public STDException {
public:
    explicit STDSystemException(const std::string &text);
    STDSystemException(const std::string &text, int error);
    ~STDSystemException() override;
};

// A command that ended with a non-zero status (-1: ended by a signal).
class STDExecuteException : public STDException {
public:
    explicit STDExecuteException(int status);
    ~STDExecuteException() override;
    int status() const { return status_; }

private:
    int status_;
};

// Thrown by check_thread_stop; a thread's body ends quietly on it.
class STDThreadStopException : public STDException {
public:
    STDThreadStopException();
    ~STDThreadStopException() override;
};

// Thrown by a task's work to end the task in the state "failed".
class STDTaskFailedException : public STDException {
public:
    STDTaskFailedException(const std::string &message, int severity);
    ~STDTaskFailedException() override;
};

// Writes the full message (no newline) and returns the stream.
std::ostream &print_exception(std::ostream &out, const STDException &e);

}  // namespace libstd

#endif
