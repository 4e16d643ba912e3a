// Per-thread output streams (stdout, stderr, verbose) and verbosity. In the
// main thread stdout and stderr write to the process's standard streams and
// verbose to standard error after "verbose: "; in other threads every line
// carries the thread's address and the stream's name. Verbose text is
// written only while the thread's verbosity is above 0.
#ifndef LIBSTD_LOG_H
#define LIBSTD_LOG_H

#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

namespace libstd {

class STDThread;

// A stream and the buffers it used before each push, most recent last.
struct STDThreadStream {
    std::ostream stream{nullptr};
    std::vector<std::streambuf *> streambuf_stack;
};

// Collects text and, on sync, writes it to the target with the prefix at
// the start of every line. Text not synced when it is destroyed is lost.
class STDPrefixingStreamBuffer : public std::stringbuf {
public:
    STDPrefixingStreamBuffer(std::streambuf *target, const std::string &prefix);
    ~STDPrefixingStreamBuffer() override;

protected:
    int sync() override;

private:
    std::streambuf *target_;
    std::string prefix_;
    int column_ = 0;
};

// Collects text and, on sync, passes it to the target only while the level
// it watches is above 0; the text is dropped otherwise.
class STDVerboseStreamBuffer : public std::stringbuf {
public:
    STDVerboseStreamBuffer(std::streambuf *sb, int *level);
    ~STDVerboseStreamBuffer() override;
    // When set, the destructor deletes the target.
    void set_owns_target(bool owns) { owns_target_ = owns; }

protected:
    int sync() override;

private:
    std::streambuf *target_;
    int *level_;
    bool owns_target_ = false;
};

// The calling thread's streams. A thread that never ran the start hook
// gets streams without a buffer: what it writes is dropped.
std::ostream &thread_stdout();
std::ostream &thread_stderr();
std::ostream &thread_verbose();

// The calling thread's verbosity; the verbose stream is flushed before the
// level changes, so text is judged by the level in force when written.
void increase_verbosity(int n);
void decrease_verbosity(int n);
int verbosity();

// Makes buffer the stream's buffer, keeping the one it replaces (synced).
void push_streambuf(STDThreadStream &record, std::streambuf *buffer);
// Restores the buffer pushed before and returns the one that was current.
std::streambuf *pop_streambuf(STDThreadStream &record);

// Start-up step: creates the stream keys and the verbosity key, gives the
// main thread its streams and registers their tear-down.
void init_log();

}  // namespace libstd

#endif
