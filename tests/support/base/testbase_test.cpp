// The test support's own tests: where the base layer makes the tests'
// scratch folders.
#include "testbase.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>

namespace {

// A scratch folder is made below $TMPDIR when it is set and not empty,
// else below /tmp, and goes with everything in it when its object does.
TEST(TempDir, MadeBelowTmpdirWhenSet) {
    ts::TempDir user_tmpdir;  // stands for the folder a user's TMPDIR names
    struct Case {
        std::optional<std::string> tmpdir;  // nullopt: unset
        std::string root;
    };
    for (const Case &c : {Case{user_tmpdir.path(), user_tmpdir.path()}, Case{"", "/tmp"},
                          Case{std::nullopt, "/tmp"}}) {
        SCOPED_TRACE(c.tmpdir ? "TMPDIR=" + *c.tmpdir : "TMPDIR unset");
        ts::EnvGuard env;
        if (c.tmpdir)
            env.set("TMPDIR", *c.tmpdir);
        else
            env.unset("TMPDIR");
        EXPECT_EQ(ts::scratch_root(), c.root);
        std::string path;
        {
            ts::TempDir dir;
            path = dir.path();
            EXPECT_EQ(path.rfind(c.root + "/okvtest.", 0), 0u) << path;
            struct stat st;
            ASSERT_EQ(stat(path.c_str(), &st), 0);
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            ts::write_file(dir / "file", "x");
        }
        EXPECT_FALSE(ts::exists(path));
    }
}

}  // namespace
