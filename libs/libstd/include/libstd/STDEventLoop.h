// The event loop: a single-threaded dispatcher over poll. It owns event
// sources, asks each for readiness and a timeout, waits on the descriptors
// of the descriptor sources, calls back the ready ones, runs queued tasks,
// and deletes removed sources only between passes, so a source may remove
// itself from its own callback. A wake-up pipe lets other threads (and
// thread-stop requests) interrupt a blocked wait. Sources: the base
// STDEventSource, STDFDEventSource (one descriptor) and STDTimerEventSource.
#ifndef LIBSTD_STDEVENTLOOP_H
#define LIBSTD_STDEVENTLOOP_H

#include <sys/time.h>

#include <cstdint>
#include <deque>
#include <mutex>
#include <set>
#include <vector>

#include "libstd/STDObject.h"
#include "libstd/STDTask.h"
#include "libstd/STDThread.h"

namespace libstd {

// Event bits of the wanted and returned masks of descriptor sources.
constexpr int event_readable = 1;  // POLLIN, POLLPRI
constexpr int event_writable = 2;  // POLLOUT
constexpr int event_hangup = 4;    // POLLHUP
constexpr int event_error = 8;     // POLLERR; also an invalid descriptor (POLLNVAL)

class STDEventLoop;

class STDEventSource : public STDObject {
public:
    STDEventSource();
    // Detaches the source from its loop, without scheduling a deletion.
    ~STDEventSource() override;

    // Called first in every pass; true dispatches the source at once.
    // timeout_ms receives the longest wait the source allows (-1: none).
    virtual bool prepare(int *timeout_ms);
    // Called after the wait; true dispatches the source.
    virtual bool check();
    virtual void dispatch();

    bool ready = false;                  // dispatched from prepare in this pass
    STDEventLoop *event_loop = nullptr;  // null while detached
};

// One descriptor; a negative fd keeps the source out of the poll set.
class STDFDEventSource : public STDEventSource {
public:
    STDFDEventSource(int fd, int wanted_events);
    ~STDFDEventSource() override;

    bool prepare(int *timeout_ms) override;
    // Whether the returned events share a bit with the wanted ones.
    bool check() override;
    // read_ready on readable, then write_ready on writable, then fd_event
    // with every returned bit.
    void dispatch() override;
    virtual void read_ready();
    virtual void write_ready();
    virtual void fd_event(int events);

    int fd;
    int wanted_events;
    int returned_events = 0;
    int poll_index = -1;  // entry in the current pass's poll set, -1 for none
};

// Fills tv with the time of day.
void get_time_of_day(struct timeval *tv);
// Replaces the clock behind get_time_of_day (null: the system's again);
// returns the one replaced. For tests of the timers' clock rules.
using STDTimeOfDayFunction = void (*)(struct timeval *);
STDTimeOfDayFunction set_time_of_day_function(STDTimeOfDayFunction clock);

// A periodic timer; the period restarts when the expiry is noticed.
class STDTimerEventSource : public STDEventSource {
public:
    explicit STDTimerEventSource(std::uint64_t interval_us);
    ~STDTimerEventSource() override;

    bool prepare(int *timeout_ms) override;
    bool check() override;
    // Writes "Timer event." and an end of line to std::cerr.
    void dispatch() override;
    // Counts down the time elapsed since the last update. A clock that went
    // back is taken as having passed midnight.
    void update();

    std::uint64_t remaining_us;
    std::uint64_t interval_us;
    struct timeval last_time;
};

class STDEventLoop : public STDThreadWakeable {
public:
    // Registers with the calling thread's wakeables; throws
    // STDSystemException when the wake-up pipe cannot be made.
    STDEventLoop();
    // Removes and deletes every source; must run on the creating thread.
    ~STDEventLoop() override;

    // Runs passes until stopped; a stop requested before it began is
    // discarded.
    void run();
    // Makes run return after the current pass; from any thread.
    void stop();
    // One pass.
    void iterate();

    // Attaches a heap-allocated source; the loop owns it from now on.
    void add_source(STDEventSource *source);
    // Detaches the object at once if it is an attached source, and deletes
    // it (any STDObject) at the next deletion point.
    void remove_source(const STDWeakRef<STDObject> &object);
    // Queues a task to be run in the next pass and wakes the loop; from any
    // thread. The loop holds a counted reference until the task has run.
    void queue_task(STDTask *task);
    // Keeps the wake-up pipe out of the poll set: for a loop that only its
    // own thread touches. Without a descriptor to wait on, a pass sleeps.
    void set_no_wakeup_pipe(bool no_pipe);

    // Writes one byte to the wake-up pipe; never blocks.
    void wake() override;
    void drain_wakeup_pipe();
    void delete_removed_sources();
    void detach_source(STDEventSource *source);

    // The attached sources in loop order.
    const std::set<STDEventSource *> &attached_sources() const { return sources; }

private:
    bool stop_flag = false;
    bool no_wakeup_pipe = false;
    std::vector<STDWeakRef<STDObject>> ids_to_delete;
    std::deque<STDRef<STDTask>> tasks;
    std::set<STDEventSource *> sources;
    std::mutex mutex;  // guards stop_flag, no_wakeup_pipe and tasks
    int wakeup_read_fd = -1;
    int wakeup_write_fd = -1;
};

}  // namespace libstd

#endif
