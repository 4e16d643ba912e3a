// The fixture of okvdump's tests: an installation, a project written
// through the library, and runners of the built okvdump and trovask in the
// project directory.
#ifndef TOOLS_OKVDUMP_TESTS_DUMPFIXTURE_H
#define TOOLS_OKVDUMP_TESTS_DUMPFIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testdm.h"

class DumpTest : public ::testing::Test {
protected:
    DumpTest() : proj(tmp / "proj") {
        env.set("OKVPATH", inst.path()).unset("CWD");
        ts::init_library(inst);
    }

    ts::ChildResult run(const std::string &program, const std::vector<std::string> &args) const {
        ts::ProgramRun r;
        r.argv = {program};
        r.argv.insert(r.argv.end(), args.begin(), args.end());
        r.cwd = proj.path();
        r.env_set["OKVPATH"] = inst.path();
        r.env_unset = {"CWD"};
        return ts::run_program(r);
    }
    ts::ChildResult okvdump(const std::vector<std::string> &args) const {
        return run(ts::build_dir() + "/tools/okvdump/okvdump", args);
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
