// Tasks: a unit of work with a recorded life cycle. A task is created
// queued, run at most once, can be cancelled before it runs or asked to
// stop while it runs (through a stop request on the thread running it), and
// ends in one of five final states. Subclasses supply prebody, body and
// postbody; tasks are held by counted references (STDRef<STDTask>).
#ifndef LIBSTD_STDTASK_H
#define LIBSTD_STDTASK_H

#include <cstdint>
#include <string>

#include "libstd/STDObject.h"

namespace libstd {

class STDThread;

// Task states; task_state_name gives their names.
constexpr std::int32_t task_queued = 0;
constexpr std::int32_t task_running = 1;
constexpr std::int32_t task_finished = 2;
constexpr std::int32_t task_failed = 3;
constexpr std::int32_t task_exception = 4;
constexpr std::int32_t task_stopped = 5;
constexpr std::int32_t task_stopping = 6;
constexpr std::int32_t task_cancelled = 7;

// "queued", "running", ... "cancelled"; "unknown" for any other value.
std::string task_state_name(int state);

class STDTask : public STDMTRefCountedObject {
public:
    STDTask();
    ~STDTask() override;

    // Runs the task once on the calling thread; does nothing unless it is
    // queued. prebody and body ending in STDTaskFailedException give
    // "failed" and a normal return; STDThreadStopException gives "stopped";
    // any other exception gives "exception" and is rethrown after postbody.
    // A stop request that still stands for the thread once the task's own
    // is withdrawn leaves run as STDThreadStopException.
    void run();
    // Cancels a queued task, or asks a running one to stop; from any thread.
    virtual void stop();
    int get_state();

protected:
    virtual void prebody();
    virtual void body();
    // Runs after every ending; an exception from it aborts the process.
    virtual void postbody();

private:
    void end(std::int32_t final_state);
    void run_postbody();

    std::int32_t state = task_queued;
    STDThread *thread = nullptr;
    bool stop_requested = false;
};

}  // namespace libstd

#endif
