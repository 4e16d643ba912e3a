// The programs started with standard descriptors closed: no file of the
// projects may take a closed descriptor's place and receive messages or give
// answers. Each run is compared with the same run on the same projects with
// every descriptor open: the same status and every file of the projects
// byte for byte the same.
#include <algorithm>
#include <functional>
#include <map>

#include "trovask_support.h"

namespace {

using gen::call;
using gen::Cell;

std::string descriptors_text(const std::vector<int> &fds) {
    std::string text = "closed:";
    for (int fd : fds) text += " " + std::to_string(fd);
    return text;
}

class ClosedDescriptors : public tv::Expander {
protected:
    struct Outcome {
        int status;
        std::string err;
        std::map<std::string, std::string> files;
    };
    // Makes the projects afresh with make, runs the program with the
    // descriptors closed and gives what came of it.
    Outcome outcome(const std::function<void()> &make, const std::string &program,
                    const std::vector<std::string> &args, const std::vector<int> &closed) {
        make();
        ts::ProgramRun r = program_run(program, args);
        r.closed = closed;
        const ts::ChildResult c = ts::run_program(r);
        return {c.exit_code(), c.err, ts::files_below(tmp.path())};
    }
    // Checks a run with the descriptors closed against the same run with
    // them open: standard error as well where it stays open.
    void expect_as_with_all_open(const std::function<void()> &make, const std::string &program,
                                 const std::vector<std::string> &args, const std::vector<int> &closed) {
        SCOPED_TRACE(program + " " + testing::PrintToString(args) + " " + descriptors_text(closed));
        const Outcome open = outcome(make, program, args, {});
        const Outcome shut = outcome(make, program, args, closed);
        EXPECT_EQ(shut.status, open.status);
        EXPECT_FALSE(open.files.empty());
        for (const auto &[path, content] : open.files) {
            const auto it = shut.files.find(path);
            EXPECT_EQ(it == shut.files.end() ? "(absent)" : it->second, content) << path;
        }
        EXPECT_EQ(shut.files.size(), open.files.size());
        if (std::find(closed.begin(), closed.end(), 2) == closed.end()) {
            EXPECT_EQ(shut.err, open.err);
        }
    }
};

TEST_F(ClosedDescriptors, ImporterWritesNoMessageIntoAListAndReadsNoAnswerFromOne) {
    const std::string lib_dir = tmp / "lib";
    std::string lib;
    // The library's cell pad, already imported as iopad: the import of it
    // again under that name is refused with a message.
    const auto make = [&] {
        fresh_project();
        ts::remove_tree(lib_dir);
        ts::Project library(lib_dir);
        gen::write_design(library.path(), {{{"pad", {{0, 0, 4, 0, 4}}, {}, {}, "", false}}, {}});
        lib = ts::real_path(library.path());
        ts::write_file(proj / "projlist", lib + "\n");
        ts::write_file(proj / "layout/quenlitlist", "iopad pad " + lib + "\n");
    };
    make();
    const struct {
        std::vector<std::string> args;
        std::vector<int> closed;
    } cases[] = {
        {{"-l", lib, "pad", "iopad"}, {2}},
        {{"-l", lib, "pad", "iopad"}, {0, 1, 2}},
        // The dialogue finds the end of its input at once.
        {{"-l", "-i", lib}, {0}},
        {{"-l", "-i", lib}, {0, 1, 2}},
    };
    for (const auto &c : cases) expect_as_with_all_open(make, "quenlit", c.args, c.closed);
}

TEST_F(ClosedDescriptors, ExpanderWritesNoMessageIntoAStream) {
    // At -vv the image path reports each image array it processes.
    const auto make = [&] {
        fresh_project();
        const Cell img{"img", {{1, 0, 10, 0, 10}}, {}, {}, "", false};
        const Cell top{"top", {{0, 0, 1, 0, 1}}, {}, {call("IMAGE", "img", 0, 0, 0, 1, 10, 1, 10)}, "", false};
        write({{img, top}, {}});
        ts::write_file(proj / "morvex", "");
    };
    for (const std::vector<int> &closed : {std::vector<int>{2}, std::vector<int>{0, 1, 2}})
        expect_as_with_all_open(make, "trovask", {"-vv", "top"}, closed);
}

}  // namespace
