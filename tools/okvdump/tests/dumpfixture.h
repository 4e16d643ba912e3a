// The fixture of okvdump's tests: an installation, a project written
// through the library, runners of the built okvdump and trovask in the
// project directory, and a small design for trovask to expand.
#ifndef TOOLS_OKVDUMP_TESTS_DUMPFIXTURE_H
#define TOOLS_OKVDUMP_TESTS_DUMPFIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "layoutgen.h"
#include "testdm.h"

// The small hierarchy that trovask expands in the picture and count tests:
// a leaf on two masks placed twice, the top's own box and a triangle, on
// the masks od, ps, in (the terminal mask, no shapes) and cmf. Each cell
// has a "netterm" stream for -N, with no hierarchical terminal.
inline gen::Design small_design() {
    gen::Cell leaf{"leaf", {{0, 0, 10, 0, 10}, {1, 2, 8, -4, 14}}, {}, {}, "", false};
    gen::Cell top{"top", {{3, -20, 60, -10, 0}}, {}, {gen::call("a", "leaf", 0, 0), gen::call("b", "leaf", 30, 0)},
                  "", false, {{1, 1, {{0, 20}, {10, 30}, {20, 20}}}}};
    // A name beginning with a letter is not a hierarchical terminal.
    leaf.netterms = top.netterms = {{"x", 2, 0, 2, 0, 2}};
    gen::Design design;
    design.cells = {leaf, top};
    return design;
}

class DumpTest : public ::testing::Test {
protected:
    DumpTest() : proj(tmp / "proj") {
        env.set("OKVPATH", inst.path()).unset("CWD");
        ts::init_library(inst);
    }

    // A run of a program in the project; without_installation: OKVPATH
    // unset. Callers may close its descriptors before ts::run_program.
    ts::ProgramRun program_run(const std::string &program, const std::vector<std::string> &args,
                               bool without_installation = false) const {
        ts::ProgramRun r;
        r.argv = {program};
        r.argv.insert(r.argv.end(), args.begin(), args.end());
        r.cwd = proj.path();
        r.env_unset = {"CWD"};
        if (without_installation)
            r.env_unset.push_back("OKVPATH");
        else
            r.env_set["OKVPATH"] = inst.path();
        return r;
    }
    ts::ChildResult run(const std::string &program, const std::vector<std::string> &args,
                        bool without_installation = false) const {
        return ts::run_program(program_run(program, args, without_installation));
    }
    ts::ProgramRun okvdump_run(const std::vector<std::string> &args) const {
        return program_run(ts::build_dir() + "/tools/okvdump/okvdump", args);
    }
    ts::ChildResult okvdump(const std::vector<std::string> &args, bool without_installation = false) const {
        return run(ts::build_dir() + "/tools/okvdump/okvdump", args, without_installation);
    }
    ts::ChildResult trovask(const std::vector<std::string> &args) const {
        return run(ts::program_path("trovask"), args);
    }
    // The project's directory as the library names it in messages.
    std::string project_path() const { return ts::real_path(proj.path()); }

    ts::EnvGuard env;
    ts::Installation inst;
    ts::TempDir tmp;
    ts::Project proj;
};

#endif
