// Fixture of the design-data library's tests: a fresh library state per test
// over a temporary installation, one project in a temporary directory, and
// the hook calls recorded since the test began.
#ifndef DESIGNDATA_TESTS_DMFIXTURE_H
#define DESIGNDATA_TESTS_DMFIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "designdata/dm.h"
#include "testdm.h"

class DmTest : public ::testing::Test {
protected:
    void SetUp() override {
        dmQuit();  // whatever an earlier test left open
        env_.set("OKVPATH", inst_.path()).unset("CWD");
        dmInit("dmtest");
        dmerrno = 0;
        ts::clear_hook_calls();
    }
    void TearDown() override { dmQuit(); }

    // Opens the test project; the test fails when it cannot.
    DmProjectKey *open_project(int mode = DM_PROJ_READ | DM_PROJ_WRITE) {
        DmProjectKey *key = dmOpenProject(project_.path().c_str(), mode);
        EXPECT_NE(key, nullptr);
        return key;
    }
    std::vector<std::string> hooks() const { return ts::hook_calls(); }

    ts::Installation inst_;
    ts::TempDir tmp_;
    ts::EnvGuard env_;
    ts::Project project_{tmp_ / "proj"};
};

#endif
