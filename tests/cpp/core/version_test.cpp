/*
 * Checks version_matches against one release string, and that it refuses a null pointer.
 */
#include "core/version.hpp"

#include <gtest/gtest.h>

TEST(VersionTest, MatchesPublishedRelease) {
    EXPECT_TRUE(ostra::version_matches("1.5.4"));
    EXPECT_FALSE(ostra::version_matches(nullptr));
}
