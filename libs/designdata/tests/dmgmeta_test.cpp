// The process queries of dmGetMetaDesignData: the project's mask table and
// the path of a file in its process directory.
#include <string>

#include "dmfixture.h"

namespace {

TEST_F(DmTest, MetaQueriesAnswerProcessDataAndProcessFiles) {
    DmProjectKey *key = open_project();
    auto *process = static_cast<DmProcessData *>(dmGetMetaDesignData(DM_META_PROCESS, key));
    ASSERT_NE(process, nullptr);
    EXPECT_EQ(process, key->process);
    EXPECT_EQ(process->nomasks, 4);
    EXPECT_EQ(dmGetMetaDesignData(DM_META_PROCESS, key), process);

    // The file itself need not exist.
    auto *path = static_cast<char *>(dmGetMetaDesignData(DM_META_PROCPATH, key, "mask_copies"));
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(std::string(path), inst_.process_dir("testproc") + "/mask_copies");
    EXPECT_TRUE(hooks().empty());
}

}  // namespace
