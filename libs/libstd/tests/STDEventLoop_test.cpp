// The event loop on real pipes, timers and tasks: blocking until stop or a
// thread-stop request from another thread, tasks queued from another
// thread, the readiness rules of descriptor sources (hang-up with data,
// unwanted hang-up, negative and invalid descriptors), sources removed or
// attached by callbacks, throwing dispatches, thread stops through a
// dispatch and through a task, a signal that ends the wait, the timers'
// timeouts and clock rules, and the self-stop of a loop without a wake-up
// pipe.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "helpers.h"
#include "libstd/STDEventLoop.h"
#include "libstd/STDTask.h"
#include "libstd/STDThread.h"

namespace {

using libstd::STDEventLoop;
using libstd::STDEventSource;
using libstd::STDFDEventSource;
using libstd::STDObject;
using libstd::STDTimerEventSource;
using libstd::STDWeakRef;

// What the sources of one test did, in order.
std::string journal;

// A descriptor source that writes its callbacks to the journal under its
// name and runs an optional action in dispatch.
class RecordingFD : public STDFDEventSource {
public:
    RecordingFD(const char *name, int fd, int wanted) : STDFDEventSource(fd, wanted), name(name) {}
    ~RecordingFD() override { journal += std::string(name) + ":deleted "; }
    bool prepare(int *timeout_ms) override {
        journal += std::string(name) + ":prepare ";
        return STDFDEventSource::prepare(timeout_ms);
    }
    bool check() override {
        journal += std::string(name) + ":check ";
        return STDFDEventSource::check();
    }
    void dispatch() override {
        STDFDEventSource::dispatch();
        if (action) action(*this);
    }
    void read_ready() override {
        char buffer[64];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        journal += std::string(name) + ":read(" + std::string(buffer, n > 0 ? n : 0) + ") ";
    }
    void write_ready() override { journal += std::string(name) + ":write "; }
    void fd_event(int events) override {
        journal += std::string(name) + ":event" + std::to_string(events) + " ";
    }
    const char *name;
    std::function<void(RecordingFD &)> action;
};

// A source that allows no wait and is ready in every check; its dispatch
// runs its action.
class ActionSource : public STDEventSource {
public:
    explicit ActionSource(std::function<void(ActionSource &)> action) : action(std::move(action)) {}
    bool prepare(int *timeout_ms) override {
        *timeout_ms = 0;
        return false;
    }
    void dispatch() override { action(*this); }
    std::function<void(ActionSource &)> action;
};

class FnTask : public libstd::STDTask {
public:
    explicit FnTask(std::function<void()> fn) : fn(std::move(fn)) {}

protected:
    void body() override { fn(); }

private:
    std::function<void()> fn;
};

struct Pipe {
    int r = -1, w = -1;
    Pipe() {
        int fds[2];
        if (::pipe(fds) == 0) r = fds[0], w = fds[1];
    }
    void put(const char *text) const {
        if (::write(w, text, std::strlen(text)) < 0) std::perror("write");
    }
    ~Pipe() {
        for (int fd : {r, w})
            if (fd >= 0) ::close(fd);
    }
    void close_writer() {
        ::close(w);
        w = -1;
    }
};

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void remove(STDEventSource &source) { source.event_loop->remove_source(STDWeakRef<STDObject>(&source)); }

TEST(EventLoop, BlocksUntilStoppedFromAnotherThread) {
    auto r = started::run([] {
        STDEventLoop loop;
        const auto start = std::chrono::steady_clock::now();
        std::thread stopper([&] {
            usleep(200 * 1000);
            loop.stop();
        });
        loop.run();
        stopper.join();
        std::printf("%d", seconds_since(start) >= 0.19);
    });
    EXPECT_EQ(r.out, "1");
    EXPECT_EQ(r.err, "");
}

TEST(EventLoop, ThreadStopRequestWakesALoopAndEndsItsThreadQuietly) {
    auto r = started::run([] {
        std::atomic<int> phase{0};
        class LoopThread : public libstd::STDThread {
        public:
            explicit LoopThread(std::atomic<int> &phase) : phase(phase) {}
            void body() override {
                STDEventLoop loop;
                phase = 1;
                try {
                    loop.run();
                } catch (const libstd::STDThreadStopException &) {
                    phase = 2;
                    throw;
                }
            }
            std::atomic<int> &phase;
        };
        libstd::STDRef<libstd::STDThread> thread(new LoopThread(phase));
        thread->start();
        while (phase != 1) usleep(1000);
        usleep(50 * 1000);  // let it block in poll
        thread->request_stop(1);
        while (thread->is_running()) usleep(1000);
        std::printf("%d", phase.load());
    });
    EXPECT_EQ(r.out, "2");
    EXPECT_EQ(r.err, "");
}

// Loops made and destroyed while another thread keeps making stop requests
// on their thread: a request never reaches a loop that is half made or
// half destroyed.
TEST(EventLoop, StopRequestsNeverWakeALoopBeingMadeOrDestroyed) {
    auto r = started::run([] {
        libstd::STDThread *self = libstd::STDThread::current();
        std::atomic<bool> done{false};
        std::thread requester([&] {
            while (!done) {
                self->request_stop(1);
                self->request_stop(-1);
            }
        });
        const auto start = std::chrono::steady_clock::now();
        while (seconds_since(start) < 1) STDEventLoop loop;
        done = true;
        requester.join();
        std::printf("survived");
    });
    EXPECT_EQ(r.out, "survived") << r.err;
}

TEST(EventLoop, TasksRunInTheNextPassAlsoWhenQueuedFromAnotherThread) {
    auto r = started::run([] {
        STDEventLoop loop;
        // Queued before the pass: the wait is 0 and both the task and the
        // one it queues run in this one pass.
        loop.queue_task(new FnTask([&] {
            journal += "first ";
            loop.queue_task(new FnTask([] { journal += "second "; }));
        }));
        loop.iterate();
        journal += "| ";
        std::thread other([&] {
            usleep(100 * 1000);
            loop.queue_task(new FnTask([&] {
                journal += "from-thread ";
                loop.stop();
            }));
        });
        loop.run();
        other.join();
        std::printf("%s", journal.c_str());
    });
    EXPECT_EQ(r.out, "first second | from-thread ");
}

TEST(EventLoop, DescriptorReadinessFollowsTheWantedEvents) {
    auto r = started::run([] {
        STDEventLoop loop;
        Pipe data, hangup, never;
        data.put("xy");
        data.close_writer();    // data still buffered, writer gone
        hangup.close_writer();  // nothing buffered, writer gone
        loop.add_source(new RecordingFD("data", data.r, libstd::event_readable));
        loop.add_source(new RecordingFD("hup-unwanted", hangup.r, libstd::event_readable));
        loop.add_source(new RecordingFD("hup-wanted", hangup.r,
                                        libstd::event_readable | libstd::event_hangup));
        loop.add_source(new RecordingFD("negative", -1, libstd::event_readable));
        loop.add_source(new RecordingFD("quiet", never.r, libstd::event_readable));
        loop.iterate();
        std::printf("%s", journal.c_str());
    });
    // The sources come in the order of their addresses: look at each alone.
    const std::string &out = r.out;
    EXPECT_NE(out.find("data:check data:read(xy) data:event5 "), std::string::npos) << out;
    EXPECT_NE(out.find("hup-wanted:check hup-wanted:event4 "), std::string::npos) << out;
    EXPECT_NE(out.find("hup-unwanted:check "), std::string::npos) << out;
    EXPECT_EQ(out.find("hup-unwanted:event"), std::string::npos) << out;
    EXPECT_NE(out.find("negative:prepare "), std::string::npos) << out;
    EXPECT_EQ(out.find("negative:check"), std::string::npos) << out;
    EXPECT_NE(out.find("quiet:check "), std::string::npos) << out;
    EXPECT_EQ(out.find("quiet:event"), std::string::npos) << out;
}

TEST(EventLoop, InvalidDescriptorIsReportedAsAnErrorInsteadOfSpinning) {
    auto r = started::run([] {
        STDEventLoop loop;
        int closed;
        {
            Pipe p;
            closed = p.r;
        }
        auto *source = new RecordingFD("closed", closed, libstd::event_readable);
        source->action = [](RecordingFD &s) { remove(s); };
        loop.add_source(source);
        loop.iterate();
        loop.delete_removed_sources();
        std::printf("%s%zu", journal.c_str(), loop.attached_sources().size());
    });
    EXPECT_EQ(r.out, "closed:prepare closed:event8 closed:deleted 0");
}

TEST(EventLoop, SourceRemovedInItsOwnDispatchIsDeletedAfterThePass) {
    auto r = started::run([] {
        STDEventLoop loop;
        Pipe p;
        p.put("a");
        auto *source = new RecordingFD("self", p.r, libstd::event_readable);
        source->action = [](RecordingFD &s) {
            STDEventLoop *own = s.event_loop;
            remove(s);
            own->remove_source(STDWeakRef<STDObject>(&s));  // twice: harmless
        };
        loop.add_source(source);
        loop.iterate();
        journal += "| ";
        loop.delete_removed_sources();
        journal += "| ";
        p.put("b");
        loop.queue_task(new FnTask([] {}));  // a pass that does not block
        loop.iterate();
        std::printf("%s", journal.c_str());
    });
    EXPECT_EQ(r.out, "self:prepare self:check self:read(a) self:event1 | self:deleted | ");
}

TEST(EventLoop, SourceAttachedDuringAPassWaitsForTheNextPass) {
    auto r = started::run([] {
        STDEventLoop loop;
        Pipe p;
        p.put("z");
        loop.add_source(new ActionSource([&](ActionSource &s) {
            journal += "attach ";
            loop.add_source(new RecordingFD("late", p.r, libstd::event_readable));
            remove(s);
        }));
        loop.iterate();
        journal += "| ";
        loop.iterate();
        std::printf("%s", journal.c_str());
    });
    EXPECT_EQ(r.out, "attach | late:prepare late:check late:read(z) late:event1 ");
}

// Whichever of two sources comes first in the pass removes or deletes the
// other, which is not called in that pass (nor ever again) and whose going
// disturbs nothing of the pass.
TEST(EventLoop, SourceRemovedOrDeletedByAnotherIsNotCalled) {
    for (const bool deleted : {false, true}) {
        auto r = started::run([&] {
            STDEventLoop loop;
            STDEventSource *sources[2] = {nullptr, nullptr};
            bool acted = false;
            auto act = [&](ActionSource &self) {
                journal += "dispatch ";
                if (acted) return;
                acted = true;
                STDEventSource *other = &self == sources[0] ? sources[1] : sources[0];
                if (deleted)
                    delete other;
                else
                    remove(*other);
            };
            for (auto &source : sources) loop.add_source(source = new ActionSource(act));
            loop.iterate();
            loop.delete_removed_sources();
            journal += "| ";
            loop.iterate();
            std::printf("%s%zu", journal.c_str(), loop.attached_sources().size());
        });
        EXPECT_EQ(r.out, "dispatch | dispatch 1") << (deleted ? "deleted" : "removed");
        EXPECT_EQ(r.err, "");
    }
}

TEST(EventLoop, ThrowingDispatchIsReportedAndThePassGoesOn) {
    auto r = started::run([] {
        STDEventLoop loop;
        for (int i = 0; i < 3; ++i)
            loop.add_source(new ActionSource([](ActionSource &s) {
                journal += "dispatch ";
                remove(s);
                throw libstd::STDException("callback trouble", libstd::severity_error);
            }));
        loop.iterate();
        std::printf("%s", journal.c_str());
        std::fflush(stdout);
        // Anything else leaves the pass.
        loop.add_source(new ActionSource([](ActionSource &) { throw 5; }));
        try {
            loop.iterate();
        } catch (int n) {
            std::printf("|left with %d", n);
        }
    });
    EXPECT_EQ(r.out, "dispatch dispatch dispatch |left with 5");
    EXPECT_EQ(r.err, "error: callback trouble\nerror: callback trouble\nerror: callback trouble\n");
}

TEST(EventLoop, ThreadStopThroughADispatchOrATaskLeavesThePassUnreported) {
    auto r = started::run([] {
        {
            STDEventLoop loop;
            loop.add_source(
                new ActionSource([](ActionSource &) { throw libstd::STDThreadStopException(); }));
            try {
                loop.run();
            } catch (const libstd::STDThreadStopException &) {
                std::printf("dispatch stop|");
            }
        }
        STDEventLoop loop;
        libstd::STDRef<libstd::STDTask> task(new FnTask([] {
            libstd::STDThread::current()->request_stop(1);  // the whole thread asked to stop
            libstd::check_thread_stop();
        }));
        loop.queue_task(task.get());
        try {
            loop.run();
        } catch (const libstd::STDThreadStopException &) {
            std::printf("task stop %s", libstd::task_state_name(task->get_state()).c_str());
        }
    });
    EXPECT_EQ(r.out, "dispatch stop|task stop stopped");
    EXPECT_EQ(r.err, "");
}

TEST(EventLoop, StopFromADispatchFinishesThePass) {
    auto r = started::run([] {
        STDEventLoop loop;
        for (int i = 0; i < 2; ++i)
            loop.add_source(new ActionSource([&](ActionSource &s) {
                journal += "source ";
                loop.stop();
                remove(s);
            }));
        loop.queue_task(new FnTask([] { journal += "task "; }));
        loop.run();
        std::printf("%s%zu", journal.c_str(), loop.attached_sources().size());
    });
    EXPECT_EQ(r.out, "source source task 0");
}

// ----------------------------------------------------------------- signals

// What a handler installed without SA_RESTART leaves for the loop's owner
// or a source to notice. A wait that no signal ends would hang the test:
// the fourth alarm ends the child instead.
volatile std::sig_atomic_t alarms = 0;

void count_alarm(int) {
    alarms = alarms + 1;
    if (alarms <= 3) return;
    const char text[] = "still waiting";
    [[maybe_unused]] ssize_t n = ::write(1, text, sizeof text - 1);
    _exit(3);
}

// A source without a descriptor or a timeout that stops its loop once the
// handler has run.
class AlarmWatcher : public STDEventSource {
public:
    bool check() override { return alarms > 0; }
    void dispatch() override { event_loop->stop(); }
};

// Only the wake-up pipe is polled, so nothing but the signal can end the
// wait: iterate returns after it, and run, whose source notices the flag in
// the pass the signal ended, stops.
TEST(EventLoop, ASignalEndsTheWaitAndThePassGoesOn) {
    auto r = started::run([] {
        struct sigaction action = {};
        action.sa_handler = count_alarm;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        sigaction(SIGALRM, &action, nullptr);
        const struct itimerval every_300_ms = {{0, 300000}, {0, 300000}}, off = {};
        STDEventLoop loop;
        auto waited = [&](const std::function<void()> &wait) {
            alarms = 0;
            setitimer(ITIMER_REAL, &every_300_ms, nullptr);
            const auto start = std::chrono::steady_clock::now();
            wait();
            const double seconds = seconds_since(start);
            setitimer(ITIMER_REAL, &off, nullptr);
            return alarms > 0 && seconds < 1.3;
        };
        std::printf("iterate %d|", waited([&] { loop.iterate(); }));
        loop.add_source(new AlarmWatcher);
        std::printf("run %d", waited([&] { loop.run(); }));
    });
    EXPECT_EQ(r.out, "iterate 1|run 1");
    EXPECT_EQ(r.err, "");
}

// ------------------------------------------------------------------ timers

struct timeval fake_now;
void fake_clock(struct timeval *tv) { *tv = fake_now; }

TEST(EventLoop, TimerTimeoutsAndClockRules) {
    auto r = started::run([] {
        libstd::set_time_of_day_function(fake_clock);
        struct Case {
            const char *name;
            std::uint64_t interval_us;
            struct timeval made, later;
            bool by_check;
        };
        const Case cases[] = {
            {"2000 s left", 2000000000ull, {1000000, 500000}, {1000000, 500000}, false},
            {"under 1000 us left", 999ull, {1000000, 500000}, {1000000, 500001}, false},
            {"5 ms left", 10000ull, {1000000, 500000}, {1000000, 505000}, false},
            {"due", 10000ull, {1000000, 500000}, {1000000, 510000}, false},
            {"due, by check", 10000ull, {1000000, 500000}, {1000000, 510000}, true},
            {"microseconds borrowed", 3000000ull, {1000000, 500000}, {1000001, 999999}, false},
            {"back within the second", 10000000ull, {1000000, 900000}, {1000000, 0}, false},
            {"back one second", 10000000ull, {1000000, 500000}, {999999, 0}, false},
            {"back one second, by check", 10000000ull, {1000000, 500000}, {999999, 0}, true},
        };
        for (const Case &c : cases) {
            fake_now = c.made;
            STDTimerEventSource timer(c.interval_us);
            fake_now = c.later;
            int timeout = -7;
            const bool fired = c.by_check ? timer.check() : timer.prepare(&timeout);
            std::printf("%s: %d %d %llu\n", c.name, timeout, fired,
                        static_cast<unsigned long long>(timer.remaining_us));
        }
        libstd::set_time_of_day_function(nullptr);
    });
    EXPECT_EQ(r.out,
              "2000 s left: 1000000 0 2000000000\n"
              "under 1000 us left: 0 0 998\n"
              "5 ms left: 5 0 5000\n"
              "due: 0 1 10000\n"  // fired: the period starts again
              "due, by check: -7 1 10000\n"
              "microseconds borrowed: 1500 0 1500001\n"
              "back within the second: 10000 0 10000000\n"
              "back one second: 0 1 10000000\n"
              "back one second, by check: -7 1 10000000\n");
}

// A timer that stops its loop when it has fired a number of times.
class StoppingTimer : public STDTimerEventSource {
public:
    StoppingTimer(std::uint64_t interval_us, int times) : STDTimerEventSource(interval_us), times(times) {}
    void dispatch() override {
        if (++count == times) event_loop->stop();
    }
    int times, count = 0;
};

// Alone in a loop, a timer of interval 0 never lets it block; one of 20 ms
// fires again and again, also when it fires from prepare.
TEST(EventLoop, LoneTimerKeepsFiring) {
    auto r = started::run([] {
        for (auto [interval_us, times] : {std::pair{0ull, 5}, {20000ull, 3}}) {
            STDEventLoop loop;
            const auto start = std::chrono::steady_clock::now();
            auto *timer = new StoppingTimer(interval_us, times);
            loop.add_source(timer);
            loop.run();
            std::printf("%d %d|", timer->count,
                        seconds_since(start) >= (interval_us * (times - 1)) / 1e6);
        }
    });
    EXPECT_EQ(r.out, "5 1|3 1|");
}

TEST(EventLoop, DefaultTimerDispatchWritesTimerEvent) {
    auto r = started::run([] {
        STDEventLoop loop;
        auto *timer = new STDTimerEventSource(0);
        loop.add_source(timer);
        loop.iterate();
    });
    EXPECT_EQ(r.err, "Timer event.\n");
}

TEST(EventLoop, WithoutWakeupPipeALoopSleepsAndStopsItselfWhenIdle) {
    auto r = started::run([] {
        STDEventLoop loop;
        loop.set_no_wakeup_pipe(true);
        loop.run();  // nothing to wait on, nothing dispatched: one pass
        std::printf("idle ");
        int fired = 0;
        class Counting : public STDTimerEventSource {
        public:
            explicit Counting(int &fired) : STDTimerEventSource(30000), fired(fired) {}
            void dispatch() override { ++fired; }
            int &fired;
        };
        // The passes sleep for the timer's timeout instead of polling (the
        // last millisecond or so is spent in passes that do not wait).
        const auto start = std::chrono::steady_clock::now();
        loop.add_source(new Counting(fired));
        while (!fired && seconds_since(start) < 5) loop.iterate();
        std::printf("%d %d", fired, seconds_since(start) >= 0.029);
    });
    EXPECT_EQ(r.out, "idle 1 1");
}

}  // namespace

