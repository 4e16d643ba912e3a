// The event loop and its sources: one pass prepares every source, waits in
// poll on the descriptors and the wake-up pipe, checks and dispatches the
// ready sources, runs the queued tasks; removed sources are deleted between
// passes. Then the descriptor and timer sources and the replaceable clock.
#include "libstd/STDEventLoop.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <iostream>

#include "libstd/STDArea.h"
#include "libstd/STDException.h"
#include "libstd/assertions.h"

namespace libstd {

namespace {

const char *const source_file = "libs/libstd/STDEventLoop";

short poll_events_of(int wanted) {
    short events = 0;
    if (wanted & event_readable) events |= POLLIN | POLLPRI;
    if (wanted & event_writable) events |= POLLOUT;
    if (wanted & event_hangup) events |= POLLHUP;
    if (wanted & event_error) events |= POLLERR;
    return events;
}

// An invalid descriptor counts as an error of it, so that its source hears
// of it instead of the loop polling it again and again.
int event_bits_of(short revents) {
    int bits = 0;
    if (revents & (POLLIN | POLLPRI)) bits |= event_readable;
    if (revents & POLLOUT) bits |= event_writable;
    if (revents & POLLHUP) bits |= event_hangup;
    if (revents & (POLLERR | POLLNVAL)) bits |= event_error;
    return bits;
}

// poll of a pass's second half: its timeout is 0, so a poll that a signal
// interrupted is simply made again.
int poll_now(struct pollfd *entry) {
    for (;;) {
        const int n = ::poll(entry, 1, 0);
        if (n >= 0 || errno != EINTR) return n;
    }
}

// Calls dispatch; an STDException from it is reported and the pass goes
// on, a thread stop leaves the pass. True when dispatch returned normally.
bool dispatch_reporting(STDEventSource *source) {
    try {
        source->dispatch();
        return true;
    } catch (const STDThreadStopException &) {
        throw;
    } catch (const STDException &e) {
        print_exception(std::cerr, e) << std::endl;
        return false;
    }
}

void system_time_of_day(struct timeval *tv) { gettimeofday(tv, nullptr); }

std::atomic<STDTimeOfDayFunction> time_of_day{system_time_of_day};

}  // namespace

// ------------------------------------------------------------------ loop

STDEventLoop::STDEventLoop() : STDThreadWakeable(RegisterLater{}) {
    int fds[2];
    // Close-on-exec, so that no child started meanwhile inherits the pipe.
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0)
        throw STDSystemException("While creating a pipe for inter-thread communication");
    wakeup_read_fd = fds[0];
    wakeup_write_fd = fds[1];
    // Stop requests wake the loop from now on, when it has its pipe.
    register_wakeable();
}

STDEventLoop::~STDEventLoop() {
    // No stop request may wake the loop once its pipe goes.
    unregister_wakeable();
    while (!sources.empty()) remove_source(STDWeakRef<STDObject>(*sources.begin()));
    delete_removed_sources();
    if (wakeup_read_fd != -1) close(wakeup_read_fd);
    if (wakeup_write_fd != -1) close(wakeup_write_fd);
}

void STDEventLoop::run() {
    {
        std::lock_guard<std::mutex> guard(mutex);
        stop_flag = false;
    }
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(mutex);
            if (stop_flag) return;
        }
        iterate();
        delete_removed_sources();
    }
}

void STDEventLoop::stop() {
    {
        std::lock_guard<std::mutex> guard(mutex);
        stop_flag = true;
    }
    wake();
}

void STDEventLoop::wake() {
    // A full pipe already holds a wake-up.
    [[maybe_unused]] ssize_t n = ::write(wakeup_write_fd, "*", 1);
}

void STDEventLoop::drain_wakeup_pipe() {
    char buffer[128];
    while (::read(wakeup_read_fd, buffer, sizeof buffer) > 0) {
    }
}

void STDEventLoop::add_source(STDEventSource *source) {
    if (source->event_loop != nullptr)
        assertion_failed(source_file, __LINE__, "source->event_loop == 0");
    if (auto *fd_source = dynamic_cast<STDFDEventSource *>(source)) fd_source->poll_index = -1;
    sources.insert(source);
    source->event_loop = this;
}

void STDEventLoop::detach_source(STDEventSource *source) {
    if (!source->event_loop) return;
    source->event_loop->sources.erase(source);
    source->event_loop = nullptr;
}

void STDEventLoop::remove_source(const STDWeakRef<STDObject> &object) {
    if (auto *source = dynamic_cast<STDEventSource *>(object.get())) detach_source(source);
    ids_to_delete.push_back(object);
}

void STDEventLoop::delete_removed_sources() {
    // A destructor may remove further objects: they are appended and
    // deleted in this same call. An object listed twice is found once.
    for (std::size_t i = 0; i < ids_to_delete.size(); ++i)
        if (STDObject *object = ids_to_delete[i].get()) delete object;
    ids_to_delete.clear();
}

void STDEventLoop::queue_task(STDTask *task) {
    {
        std::lock_guard<std::mutex> guard(mutex);
        tasks.emplace_back(task);
    }
    wake();
}

void STDEventLoop::set_no_wakeup_pipe(bool no_pipe) {
    std::lock_guard<std::mutex> guard(mutex);
    no_wakeup_pipe = no_pipe;
}

void STDEventLoop::iterate() {
    check_thread_stop();
    drain_wakeup_pipe();

    // The pass walks the sources attached when it began. One that a callback
    // attaches waits for the next pass; one that a callback detaches or
    // deletes is passed over, since it no longer resolves to this loop.
    std::vector<STDWeakRef<STDEventSource>> pass(sources.begin(), sources.end());
    auto attached = [this](const STDWeakRef<STDEventSource> &ref) -> STDEventSource * {
        STDEventSource *source = ref.get();
        return source && source->event_loop == this ? source : nullptr;
    };

    STDArea<struct pollfd> poll_set;
    poll_set.reserve(checked_count(std::uint64_t{sources.size()} + 1));
    int timeout = -1;
    bool dispatched = false;

    for (const auto &ref : pass) {
        STDEventSource *source = attached(ref);
        if (!source) continue;
        int source_timeout = -1;
        const bool now = source->prepare(&source_timeout);
        // Also a source dispatched here bounds the wait: a timer that fires
        // from prepare must come round again.
        if (source_timeout >= 0 && (timeout == -1 || timeout > source_timeout))
            timeout = source_timeout;
        if (now) {
            dispatch_reporting(source);
            if (STDEventSource *still = attached(ref)) still->ready = true;
            dispatched = true;
            continue;
        }
        source->ready = false;
        if (auto *fd_source = dynamic_cast<STDFDEventSource *>(source)) {
            if (fd_source->fd < 0) {
                fd_source->poll_index = -1;
            } else {
                fd_source->poll_index = static_cast<int>(poll_set.size());
                poll_set.append({fd_source->fd, poll_events_of(fd_source->wanted_events), 0});
            }
        }
    }

    {
        std::lock_guard<std::mutex> guard(mutex);
        if (!no_wakeup_pipe)
            poll_set.append({wakeup_read_fd, POLLIN | POLLPRI | POLLERR | POLLHUP, 0});
        if (!tasks.empty()) timeout = 0;
    }

    bool polled = false;
    if (poll_set.size() > 0) {
        // A signal ends the wait like any event: the pass goes on, so that
        // a flag its handler set is seen by a source's check or by the
        // owner once iterate returns.
        if (::poll(poll_set.data(), poll_set.size(), timeout) < 0 && errno != EINTR)
            throw STDSystemException("While polling for events");
        polled = true;
    } else if (timeout > 0) {
        unsigned ms = static_cast<unsigned>(timeout);
        if (ms > 1000000) {
            sleep(ms / 1000);
            ms %= 1000;
        }
        usleep(static_cast<useconds_t>(ms) * 1000);
    } else if (timeout == -1 && !sources.empty()) {
        sleep(10);
    }

    for (const auto &ref : pass) {
        STDEventSource *source = attached(ref);
        if (!source || source->ready) continue;
        bool invalid = false;
        if (auto *fd_source = dynamic_cast<STDFDEventSource *>(source)) {
            const int index = fd_source->poll_index;
            if (index < 0 || static_cast<std::uint32_t>(index) >= poll_set.size()) continue;
            struct pollfd &entry = *poll_set.element(static_cast<std::uint32_t>(index));
            // A descriptor changed by an earlier callback of this pass waits
            // for the next pass.
            if (entry.fd != fd_source->fd) continue;
            // The descriptor's state now, after the callbacks made so far.
            entry.revents = 0;
            if (poll_now(&entry) < 0)
                throw STDSystemException("While polling (again) for events");
            fd_source->returned_events = event_bits_of(entry.revents);
            invalid = (entry.revents & POLLNVAL) != 0;
        }
        if ((invalid || source->check()) && dispatch_reporting(source)) dispatched = true;
    }

    // Tasks queued while these run are run in this pass too.
    for (;;) {
        STDRef<STDTask> task;
        {
            std::lock_guard<std::mutex> guard(mutex);
            if (tasks.empty()) break;
            task = tasks.front();
            tasks.pop_front();
        }
        try {
            task->run();
        } catch (const STDThreadStopException &) {
            throw;
        } catch (const std::exception &e) {
            std::cerr << "fatal: Exception not caught." << std::endl << e.what() << std::endl;
            std::abort();
        }
        dispatched = true;
    }

    if (!dispatched && !polled) {
        std::lock_guard<std::mutex> guard(mutex);
        stop_flag = true;
    }
}

// --------------------------------------------------------------- sources

STDEventSource::STDEventSource() = default;

STDEventSource::~STDEventSource() {
    if (event_loop) event_loop->detach_source(this);
}

bool STDEventSource::prepare(int *timeout_ms) {
    *timeout_ms = -1;
    return false;
}

bool STDEventSource::check() { return true; }

void STDEventSource::dispatch() {}

STDFDEventSource::STDFDEventSource(int fd, int wanted_events) : fd(fd), wanted_events(wanted_events) {}

STDFDEventSource::~STDFDEventSource() = default;

bool STDFDEventSource::prepare(int *timeout_ms) {
    *timeout_ms = -1;
    return false;
}

bool STDFDEventSource::check() { return (returned_events & wanted_events) != 0; }

void STDFDEventSource::dispatch() {
    if (returned_events & event_readable) read_ready();
    if (returned_events & event_writable) write_ready();
    if (returned_events) fd_event(returned_events);
}

void STDFDEventSource::read_ready() {}
void STDFDEventSource::write_ready() {}
void STDFDEventSource::fd_event(int) {}

// ---------------------------------------------------------------- timers

void get_time_of_day(struct timeval *tv) { time_of_day.load()(tv); }

STDTimeOfDayFunction set_time_of_day_function(STDTimeOfDayFunction clock) {
    return time_of_day.exchange(clock ? clock : system_time_of_day);
}

STDTimerEventSource::STDTimerEventSource(std::uint64_t interval_us)
    : remaining_us(interval_us), interval_us(interval_us) {
    get_time_of_day(&last_time);
}

STDTimerEventSource::~STDTimerEventSource() = default;

void STDTimerEventSource::update() {
    struct timeval now;
    get_time_of_day(&now);
    auto consume = [this](std::int64_t elapsed) {
        if (elapsed < 0) elapsed = 0;
        const auto used = static_cast<std::uint64_t>(elapsed);
        remaining_us = used >= remaining_us ? 0 : remaining_us - used;
    };
    if (now.tv_sec < last_time.tv_sec) {
        consume((86400 - static_cast<std::int64_t>(last_time.tv_sec)) * 1000000 - last_time.tv_usec);
        last_time = {0, 0};
    }
    consume((static_cast<std::int64_t>(now.tv_sec) - last_time.tv_sec) * 1000000 +
            (now.tv_usec - last_time.tv_usec));
    last_time = now;
}

bool STDTimerEventSource::prepare(int *timeout_ms) {
    update();
    *timeout_ms = remaining_us > 1000000000 ? 1000000 : static_cast<int>(remaining_us / 1000);
    if (remaining_us != 0) return false;
    remaining_us = interval_us;
    return true;
}

bool STDTimerEventSource::check() {
    update();
    if (remaining_us != 0) return false;
    remaining_us = interval_us;
    return true;
}

void STDTimerEventSource::dispatch() { std::cerr << "Timer event." << std::endl; }

}  // namespace libstd
