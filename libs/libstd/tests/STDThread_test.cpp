// Threads: the start-up once per process, what holds before it, the start
// sequence (start hooks before start returns, exit hooks in reverse, the
// self-deleting object, a second start refused, a start during the previous
// run's ending), stop requests and wakeables, the endings of a body,
// stop_all_threads, a refused thread creation and the per-thread keys.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>

#include "fresh.h"
#include "libstd/STDThread.h"
#include "libstd/STDThreadSpecificDataKey.h"
#include "libstd/internal.h"
#include "libstd/threads.h"
#include "helpers.h"

namespace {

using libstd::STDThread;
using started::assertion;

void startup_once() {
    const bool none = STDThread::current() == nullptr;
    libstd::check_thread_stop();  // no thread object: no stop
    libstd::libstd_initialize();
    STDThread *main_thread = STDThread::current();
    libstd::libstd_initialize();
    std::printf("%d %d %d %d", none, main_thread != nullptr, STDThread::current() == main_thread,
                STDThread::is_main_thread());
    std::fflush(stdout);
    // One set of exit functions: a second tear-down of the streams would
    // fail its assertions.
    libstd::run_exit_functions();
}

// Defined with the thread helpers below.
void refused_thread();

void is_main_before_startup() { STDThread::is_main_thread(); }
void hook_before_startup() { libstd::add_thread_start_hook([](STDThread *) {}); }

}  // namespace

FRESH_CASES({"startup_once", startup_once}, {"is_main_before_startup", is_main_before_startup},
            {"hook_before_startup", hook_before_startup}, {"refused_thread", refused_thread})

namespace {

TEST(Threads, StartUpMakesOneMainThreadOnce) {
    auto r = fresh::run("startup_once");
    EXPECT_EQ(r.exit_code(), 0);
    EXPECT_EQ(r.out, "1 1 1 1");
    EXPECT_EQ(r.err, "");
}

TEST(Threads, MainThreadOperationsBeforeStartUpFailTheirAssertion) {
    for (const char *name : {"is_main_before_startup", "hook_before_startup"}) {
        auto r = fresh::run(name);
        EXPECT_EQ(r.signal(), SIGABRT) << name;
        EXPECT_EQ(r.err, assertion("main_thread != 0", "libstd/STDThread:297")) << name;
    }
}

// A thread running a function as its body.
class FnThread : public STDThread {
public:
    explicit FnThread(std::function<void()> fn, bool *deleted = nullptr)
        : fn_(std::move(fn)), deleted_(deleted) {}
    ~FnThread() override {
        if (deleted_) *deleted_ = true;
    }
    void body() override { fn_(); }

private:
    std::function<void()> fn_;
    bool *deleted_;
};

// What the threads of one child recorded, in order.
std::mutex log_mutex;
std::string log_text;
void note(const std::string &what) {
    std::lock_guard<std::mutex> guard(log_mutex);
    log_text += what + " ";
}

void refused_thread() {
    libstd::libstd_initialize();
    std::ifstream statm("/proc/self/statm");
    unsigned long pages = 0;
    statm >> pages;
    const rlim_t limit = pages * static_cast<rlim_t>(getpagesize()) + (1u << 20);
    struct rlimit rl = {limit, limit};
    setrlimit(RLIMIT_AS, &rl);
    auto *thread = new FnThread([] {});
    errno = 0;
    try {
        thread->start();
        std::printf("started");
        return;  // the thread deletes itself
    } catch (const libstd::STDSystemException &e) {
        std::printf("%s|%d", e.what(), thread->is_running());
    }
    delete thread;  // never referenced: the creator deletes it
}

TEST(Threads, BrokenInvariantsAreReportedWithTheirSource) {
    libstd::STDThreadSpecificDataKey<int> *key = nullptr;
    auto in_thread = [](std::function<void()> fn) {
        (new FnThread(std::move(fn)))->start();
        pause();
    };
    const std::pair<std::function<void()>, std::string> cases[] = {
        {[] { libstd::init_threads(); },
         assertion("!current_thread_key_initialized", "libstd/STDThread:256")},
        {[] { STDThread::current()->start(); }, assertion("!_is_running", "libstd/STDThread:70")},
        {[] { STDThread::current()->request_stop(-1); },
         assertion("_stop_count >= 0", "libstd/STDThread:101")},
        {[&] { in_thread([] { libstd::add_thread_start_hook([](STDThread *) {}); }); },
         assertion("is_main_thread()", "libstd/STDThread:304")},
        {[&] { in_thread([] { libstd::add_thread_exit_hook([](STDThread *) {}); }); },
         assertion("is_main_thread()", "libstd/STDThread:317")},
        {[&] { key->get(); },
         assertion("initialized == 1", "libstd/STDThreadSpecificDataKey:37")},
        {[&] {
             key->create();
             key->create();
         },
         assertion("initialized == 0", "libstd/STDThreadSpecificDataKey:50")},
        {[&] {
             key->create();
             key->destroy();
             key->destroy();
         },
         assertion("initialized == 1", "libstd/STDThreadSpecificDataKey:60")},
        {[&] {
             key->create();
             in_thread([&] { key->destroy(); });
         },
         assertion("STDThread::is_main_thread()", "libstd/STDThreadSpecificDataKey:61")},
    };
    for (const auto &[fn, text] : cases) {
        auto r = started::run([&] {
            static libstd::STDThreadSpecificDataKey<int> k;
            key = &k;
            fn();
        });
        EXPECT_EQ(r.signal(), SIGABRT) << text;
        EXPECT_EQ(r.err, text);
    }
}

TEST(Threads, StartReturnsAfterTheStartHooksAndExitHooksRunInReverse) {
    auto r = started::run([] {
        libstd::add_thread_start_hook([](STDThread *t) {
            if (t == STDThread::current() && STDThread::is_main_thread()) return;
            usleep(50000);  // a start that does not wait for the hooks returns first
            note("start-hook");
        });
        libstd::add_thread_exit_hook([](STDThread *) { note("exit-A"); });
        libstd::add_thread_exit_hook([](STDThread *) { note("exit-B"); });
        bool deleted = false;
        static sem_t go;
        sem_init(&go, 0, 0);
        // The creator keeps no reference: the thread deletes its object.
        (new FnThread([] { while (sem_wait(&go) != 0) {} }, &deleted))->start();
        note("started");
        sem_post(&go);
        libstd::stop_all_threads();
        std::printf("%s%s", log_text.c_str(), deleted ? "deleted" : "kept");
    });
    EXPECT_EQ(r.exit_code(), 0) << r.err;
    EXPECT_EQ(r.out, "start-hook started exit-B exit-A deleted");
}

TEST(Threads, AThreadHeldByItsCreatorLivesOnAndCanStartAgain) {
    auto r = started::run([] {
        bool deleted = false;
        libstd::STDRef<FnThread> thread(new FnThread([] { note("body"); }, &deleted));
        thread->start();
        libstd::stop_all_threads();
        note(deleted ? "deleted" : "kept");
        note(thread->is_running() ? "running" : "ended");
        thread->start();
        libstd::stop_all_threads();
        thread.release();
        note(deleted ? "deleted" : "kept");
        std::printf("%s", log_text.c_str());
    });
    EXPECT_EQ(r.out, "body kept ended body deleted ");
}

// The new thread at the lowest priority on the one CPU the process may use:
// it cannot go on between its start's return and a second start, as it
// could not under load. Its body waits for a post that never comes, so the
// thread is surely still running when the second start comes, however the
// scheduler lets it run: the second start fails its assertion, and the body
// never runs twice.
TEST(Threads, ASecondStartOfAStartedThreadFailsItsAssertion) {
    auto r = started::run([] {
        cpu_set_t allowed, one;
        sched_getaffinity(0, sizeof allowed, &allowed);
        CPU_ZERO(&one);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &allowed)) {
                CPU_SET(cpu, &one);
                break;
            }
        if (sched_setaffinity(0, sizeof one, &one) != 0) std::_Exit(3);
        libstd::add_thread_start_hook([](STDThread *) {
            if (STDThread::is_main_thread()) return;
            const struct sched_param lowest = {};
            pthread_setschedparam(pthread_self(), SCHED_IDLE, &lowest);
        });
        static sem_t never;
        sem_init(&never, 0, 0);
        libstd::STDRef<FnThread> thread(new FnThread([] {
            note("body");
            while (sem_wait(&never) != 0) {}
        }));
        thread->start();
        thread->start();
        libstd::stop_all_threads();
        std::printf("%s", log_text.c_str());
    });
    EXPECT_EQ(r.signal(), SIGABRT) << r.out;
    EXPECT_EQ(r.err, assertion("!_is_running", "libstd/STDThread:70"));
}

class CountingWakeable : public libstd::STDThreadWakeable {
public:
    void wake() override { ++wakes; }
    int wakes = 0;
};

TEST(Threads, StopRequestsCountAndWakeTheWakeables) {
    auto r = started::run([] {
        STDThread *self = STDThread::current();
        auto *w = new CountingWakeable;
        std::string out;
        auto state = [&] {
            bool thrown = false;
            try {
                libstd::check_thread_stop();
            } catch (const libstd::STDThreadStopException &) {
                thrown = true;
            }
            out += std::to_string(self->stop_requested()) + std::to_string(thrown) +
                   std::to_string(w->wakes) + " ";
        };
        self->request_stop(1);
        state();
        self->request_stop(-1);
        state();
        delete w;  // unregistered: no longer woken
        w = new CountingWakeable;
        self->request_stop(2);
        self->request_stop(-2);
        state();
        delete w;
        std::printf("%s", out.c_str());
    });
    EXPECT_EQ(r.out, "111 002 002 ");
}

// A wakeable that lets a blocked thread go on.
class SemaphoreWakeable : public libstd::STDThreadWakeable {
public:
    SemaphoreWakeable() { sem_init(&sem, 0, 0); }
    ~SemaphoreWakeable() override { sem_destroy(&sem); }
    void wake() override { sem_post(&sem); }
    sem_t sem;
};

TEST(Threads, StopAllThreadsWakesAndWaitsForEveryThread) {
    auto r = started::run([] {
        libstd::add_thread_exit_hook([](STDThread *) { note("ended"); });
        libstd::stop_all_threads();  // none started: returns at once
        for (int i = 0; i < 3; ++i)
            (new FnThread([] {
                SemaphoreWakeable w;
                libstd::check_thread_stop();  // a request made before w existed
                while (sem_wait(&w.sem) != 0) {
                }
                libstd::check_thread_stop();
                note("not stopped");
            }))->start();
        libstd::stop_all_threads();
        std::printf("%s", log_text.c_str());
    });
    EXPECT_EQ(r.exit_code(), 0) << r.err;
    EXPECT_EQ(r.out, "ended ended ended ");
}

// Posts a semaphore when it is deleted: as a thread's value of a key, when
// that thread has wholly ended.
struct PostWhenGone {
    static sem_t gone;
    ~PostWhenGone() { sem_post(&gone); }
};
sem_t PostWhenGone::gone;

// A start that comes while the previous run is still ending. The first
// run's exit hook holds that ending until the second start has come: until
// the start waits for the ending (its test point) or, where it would not
// wait, has returned and its caller has dropped its reference when it
// does. The second run then waits for a stop, asked for once the first
// run's thread has wholly ended: stop_all_threads must reach it, and the
// first run's ending must leave the second run its reference to itself,
// which alone keeps the object once its creator lets it go.
TEST(Threads, AStartDuringThePreviousRunsEndingWaitsForIt) {
    for (const bool drop : {false, true}) {
        auto r = started::run(
            [&] {
                static sem_t first_ending, second_came;
                sem_init(&first_ending, 0, 0);
                sem_init(&second_came, 0, 0);
                sem_init(&PostWhenGone::gone, 0, 0);
                static libstd::STDThreadSpecificDataKey<PostWhenGone> first_thread;
                first_thread.create();
                libstd::set_start_wait_point([](STDThread *) { sem_post(&second_came); });
                libstd::add_thread_exit_hook([](STDThread *) {
                    static int endings = 0;
                    if (STDThread::is_main_thread() || ++endings > 1) return;
                    first_thread.get();
                    sem_post(&first_ending);
                    while (sem_wait(&second_came) != 0) {
                    }
                });
                bool deleted = false;
                libstd::STDRef<FnThread> thread(new FnThread(
                    [] {
                        static int runs = 0;
                        if (++runs == 1) return;
                        SemaphoreWakeable w;
                        try {
                            libstd::check_thread_stop();
                            while (sem_wait(&w.sem) != 0) {
                            }
                            libstd::check_thread_stop();
                            note("not stopped");
                        } catch (const libstd::STDThreadStopException &) {
                            note("stopped");
                            throw;
                        }
                    },
                    &deleted));
                thread->start();
                while (sem_wait(&first_ending) != 0) {
                }
                note(thread->is_running() ? "running" : "ended");
                thread->start();
                if (drop) thread.release();
                sem_post(&second_came);
                while (sem_wait(&PostWhenGone::gone) != 0) {
                }
                libstd::stop_all_threads();
                note(deleted ? "deleted" : "kept");
                std::printf("%s", log_text.c_str());
            },
            10);
        EXPECT_EQ(r.exit_code(), 0) << drop << r.err;
        EXPECT_EQ(r.out, drop ? "ended stopped deleted " : "ended stopped kept ");
    }
}

// An exit hook that starts its own thread again would wait for the end of
// the run it is part of: it is refused as the start of a running thread.
TEST(Threads, AStartFromTheEndingRunItselfFailsItsAssertion) {
    auto r = started::run(
        [] {
            libstd::add_thread_exit_hook([](STDThread *t) {
                if (!STDThread::is_main_thread()) t->start();
            });
            libstd::STDRef<FnThread> thread(new FnThread([] {}));
            thread->start();
            libstd::stop_all_threads();
        },
        10);
    EXPECT_EQ(r.signal(), SIGABRT);
    EXPECT_EQ(r.err, assertion("!_is_running", "libstd/STDThread:70"));
}

[[noreturn]] void throw_int() { throw 7; }

TEST(Threads, HowABodyEndsDecidesTheThreadsEnd) {
    const std::tuple<std::function<void()>, int, const char *> cases[] = {
        {[] { throw libstd::STDThreadStopException(); }, 0, ""},
        {[] { throw libstd::STDException("boom", 2); }, SIGABRT,
         "fatal: Uncaught exception: error: boom\n"},
        {throw_int, SIGABRT, "terminate called after throwing an instance of 'int'\n"},
    };
    for (const auto &[body, signal, err] : cases) {
        auto r = started::run([&] {
            libstd::add_thread_exit_hook([](STDThread *) { note("exit-hook"); });
            (new FnThread(body))->start();
            libstd::stop_all_threads();
            std::printf("%s", log_text.c_str());
        });
        EXPECT_EQ(r.signal(), signal) << err;
        EXPECT_EQ(r.err, err);
        if (!signal) {
            EXPECT_EQ(r.out, "exit-hook ");
        }
    }
}

TEST(Threads, RefusedThreadCreationReportsItsOwnError) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's own thread set-up needs the address space";
#endif
    // A fresh process: a forked one could reuse a cached thread stack.
    auto r = fresh::run("refused_thread");
    EXPECT_EQ(r.exit_code(), 0) << r.err;
    EXPECT_EQ(r.out, std::string("error: While calling pthread_create(): ") + std::strerror(EAGAIN) +
                         ".|0");
}

int tracked_live = 0;
struct Tracked {
    Tracked() { ++tracked_live; }
    ~Tracked() { --tracked_live; }
    int value = 0;
};

TEST(Threads, KeysGiveEachThreadItsOwnValue) {
    auto r = started::run([] {
        static libstd::STDThreadSpecificDataKey<int> ints;
        static libstd::STDThreadSpecificDataKey<Tracked> tracked;
        ints.create();
        tracked.create();
        *ints.get() = 5;
        tracked.get()->value = 1;
        pthread_t other;
        pthread_create(
            &other, nullptr,
            [](void *) -> void * {
                note(std::to_string(*ints.get()) + std::to_string(tracked.get()->value));
                *ints.get() = 9;
                return nullptr;
            },
            nullptr);
        pthread_join(other, nullptr);  // the thread's values are deleted by now
        note(std::to_string(*ints.get()) + std::to_string(tracked_live));
        tracked.destroy();
        note(std::to_string(tracked_live) + std::to_string(tracked.state()));
        std::printf("%s", log_text.c_str());
    });
    EXPECT_EQ(r.out, "00 51 0-1 ");
}

}  // namespace
