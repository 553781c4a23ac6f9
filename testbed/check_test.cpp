#include "testbed/check.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace testbed {
namespace {

// The text, an empty line, then a trace naming functions with their files and lines.
constexpr const char* report = "^panic: boom\n\n 0# testbed::check\\(.* at .*/check\\.cpp:[0-9]+\n 1# ";

TEST(Check, NullErrorReturns) {
    check(rtc::Error());
    SUCCEED();
}

TEST(CheckDeathTest, ReportsAndExitsWithStatusTwo) {
    EXPECT_EXIT(check(rtc::Error("boom")), testing::ExitedWithCode(2), report);
}

TEST(CheckDeathTest, EndsTheProcessFromAnyThread) {
    EXPECT_EXIT(
        {
            std::thread other([] { check(rtc::Error("boom")); });
            other.join();
            std::exit(0);
        },
        testing::ExitedWithCode(2), report);
}

}  // namespace
}  // namespace testbed
