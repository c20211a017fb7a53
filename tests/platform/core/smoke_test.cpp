/*
 * Checks at run time that the version header gives 5 as the major number.
 */
#include <gtest/gtest.h>
#include "zira_version.h"

TEST(Build, VersionIsSet)
{
    EXPECT_EQ(ZIRA_VERSION_MAJOR, 5);
}
