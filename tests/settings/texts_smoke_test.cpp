/*
 * Checks LoadText with one number that has a text and one without.
 */
#include <gtest/gtest.h>
#include "settings/Ucommon.h"

TEST(Texts, OwnTableLookup)
{
    EXPECT_EQ(LoadText(2500), QStringLiteral("Default program settings are used."));
    EXPECT_EQ(LoadText(-12345), QString());
}
