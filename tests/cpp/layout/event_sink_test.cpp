/*
 * Tests how an event sink collects warnings and copies them into an ErrorHandler. Duplicates are
 * dropped and the rest are joined with "; " in first-seen order as one warning at level 1. Nothing
 * is copied when there are no warnings or when the target already holds an error.
 */
#include "layout/event_sink.hpp"

#include <gtest/gtest.h>

#include "tests/cpp/layout/layout_test_support.hpp"

namespace {

using ostra::ErrorHandler;
using layout_test::RecordingSink;

TEST(EventSinkTest, WarningsAreKeptOnceAndJoined) {
    ErrorHandler sink_error;
    RecordingSink sink(sink_error);
    sink.add_warning("A");
    sink.add_warning("B");
    sink.add_warning("A");
    ErrorHandler error;
    sink.report_warnings(error);
    EXPECT_EQ(error.level, 1);
    ASSERT_EQ(error.warnings.size(), 1u);
    EXPECT_EQ(error.warnings[0], "A; B");
}

TEST(EventSinkTest, NothingIsReportedAfterAnErrorOrWithoutWarnings) {
    ErrorHandler sink_error;
    RecordingSink sink(sink_error);
    ErrorHandler clean;
    sink.report_warnings(clean);
    EXPECT_EQ(clean.level, 0);

    sink.add_warning("late");
    ErrorHandler failed;
    failed.set_error("first");
    sink.report_warnings(failed);
    EXPECT_EQ(failed.message, "first");
    EXPECT_TRUE(failed.warnings.empty());
}

}  // namespace
