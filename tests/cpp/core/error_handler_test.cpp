/*
 * Checks how ErrorHandler ranks reports. The level goes from 0 to 1 for a warning and to 2 for an
 * error. message holds the first report made at the highest level reached. Distinct warnings are
 * kept in the order they were reported. Once an error is set, later warnings and errors are
 * ignored.
 */
#include "core/error_handler.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using ostra::ErrorHandler;

// The second set_error is refused. The test checks that the refused string is left unmoved, so the
// handler only takes ownership of a message it keeps.
TEST(ErrorHandlerTest, FirstErrorWinsAndLaterMessageStaysWithCaller) {
    ErrorHandler error;
    std::string first = "first", second = "second";
    error.set_error(std::move(first));
    error.set_error(std::move(second));
    EXPECT_EQ(error.level, 2);
    EXPECT_EQ(error.message, "first");
    EXPECT_EQ(second, "second");
}

TEST(ErrorHandlerTest, WarningThenErrorKeepsTheWarning) {
    ErrorHandler error;
    error.report(1, "careful");
    error.set_error("broken");
    EXPECT_EQ(error.level, 2);
    EXPECT_EQ(error.message, "broken");
    ASSERT_EQ(error.warnings.size(), 1u);
    EXPECT_EQ(error.warnings[0], "careful");
}

TEST(ErrorHandlerTest, WarningsAfterAnErrorAreDropped) {
    ErrorHandler error;
    error.set_error("broken");
    error.report(1, "careful");
    EXPECT_TRUE(error.warnings.empty());
    EXPECT_EQ(error.message, "broken");
}

// Three identical warnings leave a single entry, and the level stays at 1.
TEST(ErrorHandlerTest, RepeatedWarningIsStoredOnce) {
    ErrorHandler error;
    for (int i = 0; i < 3; ++i) error.report(1, "same");
    EXPECT_EQ(error.level, 1);
    ASSERT_EQ(error.warnings.size(), 1u);
    EXPECT_EQ(error.message, "same");
}

TEST(ErrorHandlerTest, DistinctWarningsKeepReportOrderAndFirstIsTheMessage) {
    ErrorHandler error;
    error.report(1, "one");
    error.report(1, "two");
    error.report(1, "one");
    ASSERT_EQ(error.warnings.size(), 2u);
    EXPECT_EQ(error.warnings[0], "one");
    EXPECT_EQ(error.warnings[1], "two");
    EXPECT_EQ(error.message, "one");
}

// A level-0 report changes nothing. A level-2 report behaves like set_error, so a second one keeps
// the first message.
TEST(ErrorHandlerTest, ReportAtLevelTwoIsAnErrorAndLevelZeroIsNothing) {
    ErrorHandler error;
    error.report(0, "nothing");
    EXPECT_EQ(error.level, 0);
    EXPECT_EQ(error.message, "");
    error.report(2, "broken");
    EXPECT_EQ(error.level, 2);
    EXPECT_EQ(error.message, "broken");
    error.report(2, "again");
    EXPECT_EQ(error.message, "broken");
}

}  // namespace
