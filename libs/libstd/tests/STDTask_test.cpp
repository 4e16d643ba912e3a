// Tasks: how each ending of prebody and body sets the final state and what
// leaves run, cancelling, stopping a running task (from the task itself and
// from another thread) with the thread's stop count, the state names, and
// the fatal report of a throwing postbody.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "helpers.h"
#include "libstd/STDTask.h"
#include "libstd/STDThread.h"

namespace {

using libstd::STDTask;
using libstd::STDThread;

// A task whose hooks are functions; it counts the calls of each hook.
class FnTask : public STDTask {
public:
    // Hooks left empty do nothing beyond being counted, so a test sets only the ones its case
    // needs.
    std::function<void(FnTask &)> pre, work, post;
    // Read after run() to show which hooks were reached. Each counter rises before its function is
    // called, so a hook that throws is still counted.
    int prebodies = 0, bodies = 0, postbodies = 0;

protected:
    void prebody() override {
        ++prebodies;
        if (pre) pre(*this);
    }
    void body() override {
        ++bodies;
        if (work) work(*this);
    }
    void postbody() override {
        ++postbodies;
        if (post) post(*this);
    }
};

// What leaves run: "returned", or the exception's kind and text.
std::string run_outcome(STDTask &task) {
    // The stop exception's clause is tried before the general STDException clause, so a stop is
    // reported as "thread stop" on its own. An exception of any other type than these three passes
    // on out of this function.
    try {
        task.run();
        return "returned";
    } catch (const libstd::STDThreadStopException &) {
        return "thread stop";
    } catch (const libstd::STDException &e) {
        return std::string("STDException ") + e.what();
    } catch (int n) {
        return "int " + std::to_string(n);
    }
}

// Reads whether a stop request still stands on the calling thread. After run() it shows whether
// the task left the thread's stop count raised.
bool thread_stop_requested() { return STDThread::current()->stop_requested(); }

// One row of the table below. The expected prebody and postbody counts are not stored because
// every row expects exactly 1 of each.
struct Ending {
    const char *name;
    std::function<void(FnTask &)> pre, work;
    int state;
    const char *outcome;
    int bodies;
};

TEST(Tasks, EachEndingSetsItsStateAndRunsPostbody) {
    // STDTaskFailedException leaves run() normally with task_failed. STDException and int leave it
    // with task_exception. A stop exception from the body gives task_stopped. A failing or
    // throwing prebody still runs postbody but skips the body, so bodies is 0.
    const Ending cases[] = {
        {"body returns", nullptr, nullptr, libstd::task_finished, "returned", 1},
        {"body fails", nullptr,
         [](FnTask &) { throw libstd::STDTaskFailedException("no", libstd::severity_error); },
         libstd::task_failed, "returned", 1},
        {"prebody fails",
         [](FnTask &) { throw libstd::STDTaskFailedException("no", libstd::severity_error); },
         nullptr, libstd::task_failed, "returned", 0},
        {"body throws STDException", nullptr,
         [](FnTask &) { throw libstd::STDException("bad", libstd::severity_error); },
         libstd::task_exception, "STDException error: bad", 1},
        {"body throws int", nullptr, [](FnTask &) { throw 7; }, libstd::task_exception, "int 7", 1},
        {"prebody throws int", [](FnTask &) { throw 8; }, nullptr, libstd::task_exception, "int 8",
         0},
        {"body throws thread stop", nullptr,
         [](FnTask &) { throw libstd::STDThreadStopException(); }, libstd::task_stopped,
         "returned", 1},
        // The task asks to be stopped, then ends as it likes: its own request
        // is withdrawn in every ending.
        {"stopped body returns", nullptr, [](FnTask &t) { t.stop(); }, libstd::task_finished,
         "returned", 1},
        {"stopped body notices", nullptr,
         [](FnTask &t) {
             t.stop();
             libstd::check_thread_stop();
         },
         libstd::task_stopped, "returned", 1},
        {"stopped body fails", nullptr,
         [](FnTask &t) {
             t.stop();
             throw libstd::STDTaskFailedException("no", libstd::severity_error);
         },
         libstd::task_failed, "returned", 1},
        // A request made by somebody else still stands after the task's own
        // is withdrawn.
        {"thread asked to stop, body returns", nullptr,
         [](FnTask &) { STDThread::current()->request_stop(1); }, libstd::task_finished,
         "thread stop", 1},
        {"thread and task asked to stop", nullptr,
         [](FnTask &t) {
             STDThread::current()->request_stop(1);
             t.stop();
             libstd::check_thread_stop();
         },
         libstd::task_stopped, "thread stop", 1},
    };
    // Each case runs through started::run, and the captured standard output and error are
    // compared. The printed form is state|outcome|prebodies bodies postbodies|stop flag. For "body
    // throws int" this is to_string(task_exception) + "|int 7|1 1 1|0".
    for (const Ending &c : cases) {
        SCOPED_TRACE(c.name);
        auto r = started::run([&] {
            FnTask task;
            task.pre = c.pre;
            task.work = c.work;
            const std::string outcome = run_outcome(task);
            std::printf("%d|%s|%d %d %d|%d", task.get_state(), outcome.c_str(), task.prebodies,
                        task.bodies, task.postbodies, thread_stop_requested());
        });
        // Only the rows where the body asks the thread itself to stop expect "thread stop". The
        // request is not the task's own, so it still stands when run() ends: run() throws the stop
        // exception, and the flag printed afterwards is 1.
        const bool other_request = std::string(c.outcome) == "thread stop";
        EXPECT_EQ(r.out, std::to_string(c.state) + "|" + c.outcome + "|1 " +
                             std::to_string(c.bodies) + " 1|" + (other_request ? "1" : "0"));
        EXPECT_EQ(r.err, "");
    }
}

// A task stopped before run() is cancelled, state 7 both before and after run(), and no hook runs,
// so the sum is 0. A task that has finished keeps state 2 after a second run() and a stop(), and
// stopping it does not raise the thread's stop count. Hence "7 7 0|2 1 0".
TEST(Tasks, StopCancelsAQueuedTaskAndEndedTasksStayEnded) {
    auto r = started::run([] {
        FnTask cancelled;
        cancelled.stop();
        const int after_stop = cancelled.get_state();
        cancelled.run();
        std::printf("%d %d %d|", after_stop, cancelled.get_state(),
                    cancelled.prebodies + cancelled.bodies + cancelled.postbodies);

        FnTask done;
        done.run();
        done.run();  // runs at most once
        done.stop();
        std::printf("%d %d %d", done.get_state(), done.bodies, thread_stop_requested());
    });
    EXPECT_EQ(r.out, "7 7 0|2 1 0");
}

// Stopping itself puts the running task in state 6 and raises the thread's count (requested is 1).
// After the count is lowered by hand, a second stop() leaves it at 0 and the state at 6. Postbody
// then sees state 2, because the body returned, and the count is 0 after run(), giving "6 1 0
// 6|2|0".
TEST(Tasks, StopOfARunningTaskRaisesTheThreadStopCountOnce) {
    auto r = started::run([] {
        FnTask task;
        task.work = [](FnTask &t) {
            t.stop();
            const int state = t.get_state();
            const bool requested = thread_stop_requested();
            STDThread::current()->request_stop(-1);  // a second stop must not add one
            t.stop();
            std::printf("%d %d %d %d|", state, requested, thread_stop_requested(), t.get_state());
            STDThread::current()->request_stop(1);  // what the task withdraws at its end
        };
        task.post = [](FnTask &t) { std::printf("%d|", t.get_state()); };
        task.run();
        std::printf("%d", thread_stop_requested());
    });
    EXPECT_EQ(r.out, "6 1 0 6|2|0");
}

TEST(Tasks, StopFromAnotherThreadEndsABodyThatChecksForIt) {
    auto r = started::run([] {
        FnTask task;
        std::atomic<bool> running{false};
        // The body loops until check_thread_stop throws, so only a stop from outside ends it. The
        // flag tells the other thread that the body has begun.
        task.work = [&](FnTask &) {
            running = true;
            for (;;) {
                libstd::check_thread_stop();
                usleep(1000);
            }
        };
        // Waiting for the flag makes this a stop of a running task. A stop before run() would
        // cancel the task instead, as the previous test shows.
        std::thread stopper([&] {
            while (!running) usleep(1000);
            task.stop();
        });
        task.run();
        stopper.join();
        std::printf("%s %d", libstd::task_state_name(task.get_state()).c_str(),
                    thread_stop_requested());
    });
    EXPECT_EQ(r.out, "stopped 0");
    EXPECT_EQ(r.err, "");
}

// States 0 to 7 each have a name; any other value, below or above that range, is "unknown".
TEST(Tasks, StateNames) {
    const std::pair<int, const char *> cases[] = {
        {0, "queued"},  {1, "running"},   {2, "finished"},  {3, "failed"}, {4, "exception"},
        {5, "stopped"}, {6, "stopping"},  {7, "cancelled"}, {8, "unknown"}, {-1, "unknown"},
    };
    for (auto [state, name] : cases) EXPECT_EQ(libstd::task_state_name(state), name) << state;
}

// A postbody that throws aborts the process, so "returned" is never printed. For an STDException,
// its own report line follows the fatal line; an int adds nothing.
TEST(Tasks, ThrowingPostbodyIsFatal) {
    const std::pair<std::function<void(FnTask &)>, const char *> cases[] = {
        {[](FnTask &) { throw libstd::STDException("late", libstd::severity_error); },
         "fatal: (internal) Uncaught exception in STDTask::postbody()\nerror: late\n"},
        {[](FnTask &) { throw 3; },
         "fatal: (internal) Uncaught exception in STDTask::postbody()\n"},
    };
    for (const auto &[post, err] : cases) {
        auto r = started::run([&] {
            FnTask task;
            task.post = post;
            task.run();
            std::printf("returned");
        });
        EXPECT_EQ(r.signal(), SIGABRT);
        EXPECT_EQ(r.err, err);
        EXPECT_EQ(r.out, "");
    }
}

}  // namespace
