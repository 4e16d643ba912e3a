// Per-thread streams and verbosity on the real standard output and error:
// the main thread's streams, the verbose level and its flush, the prefixes
// of a started thread, the stream buffers on their own, push and pop, and
// the tear-down among the exit functions, once per start-up.
#include <gtest/gtest.h>

#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <sstream>
#include <string>

#include "libstd/STDThread.h"
#include "libstd/log.h"
#include "libstd/threads.h"
#include "helpers.h"

namespace {

using namespace libstd;

TEST(Log, MainThreadStreamsAndVerbosity) {
    auto r = started::run([] {
        thread_stdout() << "out\n";
        thread_stderr() << "err\n";
        thread_verbose() << "hidden\n" << std::flush;  // level 0
        thread_verbose() << "also hidden\n";
        increase_verbosity(1);  // flushes first: judged by the old level
        thread_verbose() << "one\ntwo\npart";
        thread_verbose().flush();
        thread_verbose() << "ial\n" << std::flush;
        std::fprintf(stderr, "[%d]", verbosity());
        decrease_verbosity(1);
        thread_verbose() << "gone\n" << std::flush;
        std::fprintf(stderr, "[%d]", verbosity());
    });
    EXPECT_EQ(r.exit_code(), 0);
    EXPECT_EQ(r.out, "out\n");
    EXPECT_EQ(r.err, "err\nverbose: one\nverbose: two\nverbose: partial\n[1][0]");
}

class Writer : public STDThread {
public:
    void body() override {
        thread_stdout() << "line\n" << std::flush;
        thread_stderr() << "e1\ne2\n" << std::flush;
        thread_verbose() << "hidden\n" << std::flush;
        increase_verbosity(2);
        thread_verbose() << "shown\n" << std::flush;
    }
};

TEST(Log, StartedThreadLinesCarryTheThreadAndTheStream) {
    auto r = started::run([&] {
        increase_verbosity(1);  // the main thread's level is its own
        auto *writer = new Writer;
        std::ostringstream a;
        a << static_cast<const void *>(writer);
        std::printf("%s|", a.str().c_str());
        std::fflush(stdout);
        writer->start();
        stop_all_threads();
        thread_verbose() << "main\n" << std::flush;
    });
    ASSERT_EQ(r.exit_code(), 0) << r.err;
    const std::string t = r.out.substr(0, r.out.find('|'));
    ASSERT_EQ(t.substr(0, 2), "0x");
    EXPECT_EQ(r.out, t + "|" + t + " stdout: line\n");
    EXPECT_EQ(r.err, t + " stderr: e1\n" + t + " stderr: e2\n" + t + " verbose: shown\nverbose: main\n");
}

TEST(Log, ExitFunctionsTakeTheMainStreamsDown) {
    auto r = started::run([] {
        increase_verbosity(1);
        thread_verbose() << "unflushed";  // written by the tear-down's pop
        run_exit_functions();
    });
    EXPECT_EQ(r.exit_code(), 0);
    EXPECT_EQ(r.err, "verbose: unflushed");
}

int exit_calls = 0;
void count_exit_call(void *) { ++exit_calls; }

// The streams go down in the first run; a second run calls every other
// entry again and leaves the destroyed keys alone.
TEST(Log, ASecondRunOfTheExitFunctionsLeavesTheStreamsDown) {
    auto r = started::run([] {
        add_exit_function(count_exit_call, nullptr);
        increase_verbosity(1);
        thread_verbose() << "unflushed";
        run_exit_functions();
        run_exit_functions();
        std::printf("%d", exit_calls);
    });
    EXPECT_EQ(r.exit_code(), 0) << r.err;
    EXPECT_EQ(r.out, "2");
    EXPECT_EQ(r.err, "verbose: unflushed");
}

TEST(Log, AThreadWithoutTheStartHookWritesNothing) {
    auto r = started::run([] {
        pthread_t foreign;
        pthread_create(
            &foreign, nullptr,
            [](void *) -> void * {
                thread_stdout() << "lost\n" << std::flush;
                check_thread_stop();  // no thread object: no stop
                return nullptr;
            },
            nullptr);
        pthread_join(foreign, nullptr);
    });
    EXPECT_EQ(r.exit_code(), 0);
    EXPECT_EQ(r.out, "");
}

TEST(Log, PrefixingBufferPrefixesEveryLineOnSync) {
    std::stringbuf target;
    {
        STDPrefixingStreamBuffer prefixing(&target, "> ");
        std::ostream out(&prefixing);
        out << "a\nb\n";
        EXPECT_EQ(target.str(), "");  // nothing before the sync
        out.flush();
        out << "par";
        out.flush();
        out << "t\n\n" << std::flush;
        out << "unsynced";
    }
    EXPECT_EQ(target.str(), "> a\n> b\n> part\n> \n");
}

TEST(Log, PushAndPopRestoreTheStreamsBuffers) {
    std::stringbuf first, second;
    STDThreadStream record;
    record.stream << "dropped";
    EXPECT_TRUE(record.stream.bad());
    push_streambuf(record, &first);
    EXPECT_TRUE(record.stream.good());
    record.stream << "1";
    push_streambuf(record, &second);
    record.stream << "2";
    EXPECT_EQ(pop_streambuf(record), &second);
    record.stream << "1";
    EXPECT_EQ(pop_streambuf(record), &first);
    EXPECT_EQ(record.stream.rdbuf(), nullptr);
    EXPECT_EQ(first.str(), "11");
    EXPECT_EQ(second.str(), "2");
}

TEST(Log, BrokenInvariantsAreReportedWithTheirSource) {
    const std::pair<void (*)(), std::string> cases[] = {
        {[] {
             STDThreadStream record;
             pop_streambuf(record);
         },
         started::assertion("streambuf_stack.size() > 0", "libstd/log:153")},
        {[] {
             int level = 1;
             STDVerboseStreamBuffer verbose(nullptr, &level);
         },
         started::assertion("sb != 0", "libstd/log:89")},
    };
    for (const auto &[fn, text] : cases) {
        auto r = ts::run_in_child(fn);
        EXPECT_EQ(r.signal(), SIGABRT);
        EXPECT_EQ(r.err, text);
    }
}

}  // namespace
