/*
 * Tests the layout of log lines and the choice of levels from environment variables. Since the
 * level table is shared by the whole process, each block builds an Environment that sets the
 * variables and reloads the table, then clears both when the block ends.
 */
#include "log/log.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

namespace rtc::log {
namespace {

struct Environment {
    explicit Environment(std::initializer_list<std::pair<const char*, const char*>> values) {
        // Clears what the shell running the tests may have set, so that only the listed values
        // count.
        for (const char* name : {"RTC_LOG_DISABLE", "RTC_LOG_ERROR", "RTC_LOG_WARN", "RTC_LOG_INFO",
                                 "RTC_LOG_DEBUG", "RTC_LOG_TRACE"})
            unsetenv(name);
        for (auto [name, value] : values) setenv(name, value, 1);
        reloadLevels();
    }
    // Leaves the variables unset rather than restoring earlier values; the reload keeps this
    // block's levels from reaching the next test.
    ~Environment() {
        for (const char* name : {"RTC_LOG_DISABLE", "RTC_LOG_ERROR", "RTC_LOG_WARN", "RTC_LOG_INFO",
                                 "RTC_LOG_DEBUG", "RTC_LOG_TRACE"})
            unsetenv(name);
        reloadLevels();
    }
};

TEST(Log, LineFormat) {
    // The time varies between runs, so only its shape is matched.
    std::regex dated(R"(^ice (ERROR|WARN|INFO): \d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} some text$)");
    EXPECT_TRUE(std::regex_match(formatLine("ice", Level::Error, "some text"), dated));
    EXPECT_TRUE(std::regex_match(formatLine("ice", Level::Warning, "some text"), dated));
    EXPECT_TRUE(std::regex_match(formatLine("ice", Level::Info, "some text"), dated));
    EXPECT_EQ(formatLine("sctp", Level::Debug, "x"), "sctp DEBUG: x");
    EXPECT_EQ(formatLine("sctp", Level::Trace, "x"), "sctp TRACE: x");
}

TEST(Log, LevelsFromTheEnvironment) {
    {
        Environment env({});
        EXPECT_TRUE(enabled("ice", Level::Error));
        EXPECT_FALSE(enabled("ice", Level::Warning));
    }
    {
        // sctp is in no list and falls back to the "all" level, while ice and dtls get the more
        // verbose debug.
        Environment env({{"RTC_LOG_DEBUG", "ice,dtls"}, {"RTC_LOG_WARN", "all"}});
        EXPECT_TRUE(enabled("ice", Level::Debug));
        EXPECT_TRUE(enabled("dtls", Level::Info));
        EXPECT_FALSE(enabled("dtls", Level::Trace));
        EXPECT_TRUE(enabled("sctp", Level::Warning));
        EXPECT_FALSE(enabled("sctp", Level::Info));
    }
    {
        // Disabling wins over trace for all, and silences even errors.
        Environment env({{"RTC_LOG_TRACE", "all"}, {"RTC_LOG_DISABLE", "sctp"}});
        EXPECT_TRUE(enabled("pc", Level::Trace));
        EXPECT_FALSE(enabled("sctp", Level::Error));
    }
    {
        Environment env({{"RTC_LOG_DISABLE", "all"}});
        EXPECT_FALSE(enabled("ice", Level::Error));
    }
}

}  // namespace
}  // namespace rtc::log
