// Per-thread output streams and verbosity: the stream and verbosity keys,
// the prefixing and verbose stream buffers, push and pop of a stream's
// buffer, and the start and exit hooks that set up and take down a
// thread's streams.
#include "libstd/log.h"

#include <iostream>
#include <sstream>

#include "libstd/STDThread.h"
#include "libstd/STDThreadSpecificDataKey.h"
#include "libstd/assertions.h"
#include "libstd/threads.h"

namespace libstd {

namespace {

const char *const source = "libs/libstd/log";

STDThreadSpecificDataKey<STDThreadStream> stdout_key;
STDThreadSpecificDataKey<STDThreadStream> stderr_key;
STDThreadSpecificDataKey<STDThreadStream> verbose_key;
STDThreadSpecificDataKey<int> verbosity_key;

// Returns the calling thread's own stream, so what one thread writes never goes through another
// thread's buffer.
std::ostream &stream_of(STDThreadSpecificDataKey<STDThreadStream> &key) {
    return key.get()->stream;
}

// "0x..." as a stream writes the thread's address, then the stream's name.
std::string thread_prefix(const STDThread *thread, const char *name) {
    std::ostringstream prefix;
    prefix << static_cast<const void *>(thread) << ' ' << name << ": ";
    return prefix.str();
}

// The main thread's verbose buffer does not own its prefixing buffer; the
// tear-down deletes both.
STDPrefixingStreamBuffer *main_verbose_prefix = nullptr;

// The main thread writes straight into the process's cout and cerr buffers. Any other thread gets
// prefixing buffers tagged with its address and the stream's name. Each verbose buffer holds a
// pointer to the thread's verbosity level, so a later change of level takes effect without pushing
// a new buffer.
void setup_thread_streams(STDThread *thread) {
    std::streambuf *out = std::cout.rdbuf();
    std::streambuf *err = std::cerr.rdbuf();
    int *level = verbosity_key.get();
    if (STDThread::is_main_thread()) {
        push_streambuf(*stdout_key.get(), out);
        push_streambuf(*stderr_key.get(), err);
        main_verbose_prefix = new STDPrefixingStreamBuffer(err, "verbose: ");
        push_streambuf(*verbose_key.get(), new STDVerboseStreamBuffer(main_verbose_prefix, level));
        return;
    }
    push_streambuf(*stdout_key.get(),
                   new STDPrefixingStreamBuffer(out, thread_prefix(thread, "stdout")));
    push_streambuf(*stderr_key.get(),
                   new STDPrefixingStreamBuffer(err, thread_prefix(thread, "stderr")));
    auto *verbose = new STDVerboseStreamBuffer(
        new STDPrefixingStreamBuffer(err, thread_prefix(thread, "verbose")), level);
    // The verbose buffer then deletes its prefixing buffer when it is deleted, so teardown deletes
    // only the verbose buffer.
    verbose->set_owns_target(true);
    push_streambuf(*verbose_key.get(), verbose);
}

// The exit functions take the streams down once per start-up; a later run
// of them finds the keys destroyed and leaves them alone.
bool stream_keys_destroyed() { return stdout_key.state() == -1; }

// Pops the same three buffers that setup pushed, restoring whatever each stream held before. Every
// thread's verbose buffer is deleted. Only other threads' stdout and stderr buffers were made by
// setup, so only those are deleted.
void teardown_thread_streams(STDThread *) {
    if (stream_keys_destroyed()) return;
    std::streambuf *out = pop_streambuf(*stdout_key.get());
    std::streambuf *err = pop_streambuf(*stderr_key.get());
    delete pop_streambuf(*verbose_key.get());
    if (STDThread::is_main_thread()) {
        // The standard buffers belong to the process.
        delete main_verbose_prefix;
        main_verbose_prefix = nullptr;
        return;
    }
    delete out;
    delete err;
}

// run_exit_functions calls entries from last to first, so an exit function added after init_log
// runs before the keys are gone. The verbosity key is not destroyed here.
void destroy_stream_keys(void *) {
    if (stream_keys_destroyed()) return;
    stderr_key.destroy();
    stdout_key.destroy();
    verbose_key.destroy();
}

}  // namespace

STDPrefixingStreamBuffer::STDPrefixingStreamBuffer(std::streambuf *target, const std::string &prefix)
    : std::stringbuf(std::ios::in | std::ios::out), target_(target), prefix_(prefix) {}

STDPrefixingStreamBuffer::~STDPrefixingStreamBuffer() = default;

// The text held so far is cleared and copied out, with the prefix written at each line start.
// column_ outlives a single sync, so a line flushed in two parts gets one prefix. With prefix "p:
// ", "a\nb" becomes "p: a\np: b", leaving column_ at 1, and a later "c\n" is written as "c\n".
int STDPrefixingStreamBuffer::sync() {
    const std::string text = str();
    str(std::string());
    for (char c : text) {
        if (column_ == 0) target_->sputn(prefix_.data(), static_cast<std::streamsize>(prefix_.size()));
        target_->sputc(c);
        column_ = c == '\n' ? 0 : column_ + 1;
    }
    return 0;
}

STDVerboseStreamBuffer::STDVerboseStreamBuffer(std::streambuf *sb, int *level)
    : target_(sb), level_(level) {
    if (!sb) assertion_failed(source, 89, "sb != 0");
}

STDVerboseStreamBuffer::~STDVerboseStreamBuffer() {
    if (owns_target_) delete target_;
}

// At a level of zero or below, the text is dropped; the buffer is cleared either way, so dropped
// text never shows up later.
int STDVerboseStreamBuffer::sync() {
    if (!target_) assertion_failed(source, 99, "sb != 0");
    if (*level_ > 0) {
        const std::string text = str();
        target_->sputn(text.data(), static_cast<std::streamsize>(text.size()));
        target_->pubsync();
    }
    str(std::string());
    return 0;
}

// The current buffer is flushed before it is replaced, so its pending text still reaches its own
// target. A null buffer is saved as well, and pop restores it.
void push_streambuf(STDThreadStream &record, std::streambuf *buffer) {
    std::streambuf *current = record.stream.rdbuf();
    if (current) current->pubsync();
    record.streambuf_stack.push_back(current);
    record.stream.rdbuf(buffer);
}

// The popped buffer is returned undeleted; the caller decides whether it owns it.
std::streambuf *pop_streambuf(STDThreadStream &record) {
    if (record.streambuf_stack.empty()) assertion_failed(source, 153, "streambuf_stack.size() > 0");
    std::streambuf *current = record.stream.rdbuf();
    if (current) current->pubsync();
    record.stream.rdbuf(record.streambuf_stack.back());
    record.streambuf_stack.pop_back();
    return current;
}

std::ostream &thread_stdout() { return stream_of(stdout_key); }
std::ostream &thread_stderr() { return stream_of(stderr_key); }
std::ostream &thread_verbose() { return stream_of(verbose_key); }

// The flush comes first, so text already written is judged by the old level. Without it, text
// written at level 0 would appear after a rise to 1.
void increase_verbosity(int n) {
    thread_verbose().flush();
    *verbosity_key.get() += n;
}

void decrease_verbosity(int n) {
    thread_verbose().flush();
    *verbosity_key.get() -= n;
}

int verbosity() { return *verbosity_key.get(); }

// The keys are created before the hooks are added, so every hook run finds them.
void init_log() {
    add_exit_function(destroy_stream_keys, nullptr);
    verbosity_key.create();
    stdout_key.create();
    stderr_key.create();
    verbose_key.create();
    add_thread_start_hook(setup_thread_streams);
    add_thread_exit_hook(teardown_thread_streams);
}

}  // namespace libstd
