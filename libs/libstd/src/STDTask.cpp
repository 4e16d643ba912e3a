// Tasks: run with its four endings and the postbody guard, stop (cancel or
// stop request on the running thread), the state names. One recursive task
// mutex guards the state of every task; the hooks never run under it.
#include "libstd/STDTask.h"

#include <cstdlib>
#include <iostream>

#include "libstd/STDException.h"
#include "libstd/STDThread.h"
#include "libstd/threads.h"

namespace libstd {

namespace {

STDStaticRecursiveMutex task_mutex;

const char *const state_names[] = {"queued",    "running", "finished", "failed",
                                   "exception", "stopped", "stopping", "cancelled"};

}  // namespace

std::string task_state_name(int state) {
    if (state < task_queued || state > task_cancelled) return "unknown";
    return state_names[state];
}

STDTask::STDTask() = default;
STDTask::~STDTask() = default;

void STDTask::prebody() {}
void STDTask::body() {}
void STDTask::postbody() {}

int STDTask::get_state() {
    STDStaticMutexLock guard(task_mutex);
    return state;
}

void STDTask::stop() {
    STDStaticMutexLock guard(task_mutex);
    if (state == task_running && !stop_requested) {
        // A task run by a thread the library did not start has no stop
        // count to raise; it is still marked as stopping.
        if (thread) thread->request_stop(1);
        stop_requested = true;
        state = task_stopping;
    } else if (state == task_queued) {
        state = task_cancelled;
    }
}

void STDTask::run() {
    {
        STDStaticMutexLock guard(task_mutex);
        if (state != task_queued) return;
        state = task_running;
        stop_requested = false;
        thread = STDThread::current();
    }
    try {
        prebody();
        body();
    } catch (const STDThreadStopException &) {
        end(task_stopped);
        check_thread_stop();
        return;
    } catch (const STDTaskFailedException &) {
        end(task_failed);
        return;
    } catch (...) {
        end(task_exception);
        throw;
    }
    end(task_finished);
    // A stop request made by somebody else still stands.
    check_thread_stop();
}

// Stores the final state, withdraws the task's own stop request from the
// thread and runs postbody.
void STDTask::end(std::int32_t final_state) {
    bool withdraw;
    {
        STDStaticMutexLock guard(task_mutex);
        state = final_state;
        thread = nullptr;
        withdraw = stop_requested;
    }
    if (withdraw)
        if (STDThread *current = STDThread::current()) current->request_stop(-1);
    run_postbody();
}

void STDTask::run_postbody() {
    try {
        postbody();
    } catch (const std::exception &e) {
        std::cerr << "fatal: (internal) Uncaught exception in STDTask::postbody()" << std::endl
                  << e.what() << std::endl;
        std::abort();
    } catch (...) {
        std::cerr << "fatal: (internal) Uncaught exception in STDTask::postbody()" << std::endl;
        std::abort();
    }
}

}  // namespace libstd
