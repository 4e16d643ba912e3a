// External processes and command execution. An STDExternalProcess runs a
// program as a child whose standard streams are pipes watched by an event
// loop: three pipe sources and a waiter source report output, closed
// streams and the exit, and the process hears of them through virtual
// callbacks, ending with finished. STDStreamingExternalProcess forwards the
// child's output and errors to two streams; execute runs one command to
// completion on a private loop.
#ifndef LIBSTD_EXEC_H
#define LIBSTD_EXEC_H

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "libstd/STDArea.h"
#include "libstd/STDEventLoop.h"
#include "libstd/STDObject.h"

namespace libstd {

class STDExternalProcessEventSource;
class STDExternalProcessWaiterEventSource;

// A child process on pipes. It must be destroyed before its loop; the
// destructor of a process whose child has not been reaped ends the child
// (SIGHUP, at most 500 ms for it to go, then SIGKILL) and reaps it.
class STDExternalProcess : public STDObject {
public:
    explicit STDExternalProcess(STDEventLoop *loop);
    ~STDExternalProcess() override;

    // The child's standard input can take data (only when input_given).
    virtual void write_ready(int index, int fd);
    // Output is waiting on stream index (1 output, 2 errors): reads what is
    // there and passes it to received.
    virtual void read_ready(int index, int fd);
    // The exit is known and the output and error streams are closed.
    virtual void finished(int status);
    virtual void received(int index, STDArea<char> &data);
    virtual void stream_closed(int index);
    // status: the exit code, or -1 for a child ended by a signal (or reaped
    // elsewhere, so that its status cannot be known).
    virtual void exited(int status);

    // Starts program (a path; no search) with the argument vector (element
    // 0 is the child's argv[0]) and attaches the sources to the loop.
    // Throws STDSystemException when a pipe or the child cannot be made.
    void start(const std::string &program_path, const std::vector<std::string> &arguments);
    // Calls finished once, when the exit is known and streams 1 and 2 are
    // closed.
    void check_finished();
    // Closes the child's standard input (end of file for the child).
    void close_input();
    // Appends everything that can be read now from a non-blocking
    // descriptor; throws STDSystemException on a read error.
    void read_available(int fd, STDArea<char> &data);

    // Settings, made before the process finishes.
    bool stop_loop_when_finished = false;  // stop the loop once finished
    bool remove_when_finished = false;     // have the loop delete this (heap) object
    // Keep the child's standard input open for write_ready to feed; when
    // not set, the child's input is at end of file from the start.
    bool input_given = false;

    STDEventLoop *loop;
    std::string program;
    std::vector<std::string> argv;
    std::int32_t pid = 0;           // from start until finished
    std::int32_t unreaped_pid = 0;  // until the exit status is collected
    std::int32_t status = -1;       // -1 until known
    STDWeakRef<STDExternalProcessEventSource> streams[3];  // input, output, errors
    STDWeakRef<STDExternalProcessWaiterEventSource> waiter;
};

// One pipe of a child: index 0 its input, 1 its output, 2 its errors. The
// source closes the descriptor when it goes.
class STDExternalProcessEventSource : public STDFDEventSource {
public:
    STDExternalProcessEventSource(STDExternalProcess *process, int index, int fd);
    ~STDExternalProcessEventSource() override;

    void read_ready() override;
    void write_ready() override;
    // A hang-up or an error closes the pipe and reports stream_closed.
    void fd_event(int events) override;
    // Closes the descriptor, leaves the loop and reports stream_closed.
    void close_stream();

    STDWeakRef<STDExternalProcess> external_process;
    int index;
};

// Collects the exit status, polled every pass with a wait that doubles from
// 10 ms up to 2000 ms.
class STDExternalProcessWaiterEventSource : public STDEventSource {
public:
    explicit STDExternalProcessWaiterEventSource(STDExternalProcess *process);
    ~STDExternalProcessWaiterEventSource() override;

    bool prepare(int *timeout_ms) override;
    bool check() override;
    void dispatch() override;

    STDWeakRef<STDExternalProcess> external_process;
    int interval_ms = 10;
};

// Forwards the child's output to out and its errors to err (either may be
// null); in is kept but not read.
template <class IStream = std::istream, class OStream = std::ostream>
class STDStreamingExternalProcess : public STDExternalProcess {
public:
    STDStreamingExternalProcess(STDEventLoop *loop, IStream *in, OStream *out, OStream *err)
        : STDExternalProcess(loop), in(in), out(out), err(err) {}

    void received(int index, STDArea<char> &data) override {
        OStream *target = index == 1 ? out : index == 2 ? err : nullptr;
        if (!target) return;
        target->write(data.data(), static_cast<std::streamsize>(data.size()));
        target->flush();
    }

    bool invariant() const { return true; }

    IStream *in;
    OStream *out;
    OStream *err;
};

// Runs argv[0], found with path_find_executable, with argv to completion,
// its output to out and its errors to err (in is not used; callers pass
// null). Answers 0; throws STDException "Unable to find executable `name'."
// for a program not found, and STDExecuteException for a non-zero exit
// status (-1 for a child ended by a signal, 255 for one the system refused
// to run).
int execute(const std::vector<std::string> &argv, std::istream *in, std::ostream *out,
            std::ostream *err);

}  // namespace libstd

#endif
