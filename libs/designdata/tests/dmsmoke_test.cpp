/*
 * Smoke test: _dmSprintf formats two strings and a negative integer, returning 0.
 */
#include <gtest/gtest.h>
#include "dmint.h"
#include "testsupport.h"
TEST(Smoke, Sprintf) {
    char buf[64];
    EXPECT_EQ(_dmSprintf(buf, "%s/%s/%d", "a", "b", -12), 0);
    EXPECT_STREQ(buf, "a/b/-12");
}
