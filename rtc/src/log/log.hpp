#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>

namespace rtc::log {

enum class Level { Disable = 0, Error, Warning, Info, Debug, Trace };

// Levels come from the environment, one variable per level, each "all" or a
// comma-separated list of component names:
//   RTC_LOG_DISABLE, RTC_LOG_ERROR, RTC_LOG_WARN, RTC_LOG_INFO, RTC_LOG_DEBUG, RTC_LOG_TRACE
// A component named by several takes the most verbose; one named by none logs errors.
// RTC_LOG_DISABLE silences the components it names (or all of them).
bool enabled(std::string_view component, Level level);

// Writes one line "<component> <LEVEL>: [date time ]text\n" with a single write to
// standard output. Error, warning and info lines carry the local date and time.
void write(std::string_view component, Level level, std::string_view text);

// The line as write() would print it, without the trailing newline's write; for tests.
std::string formatLine(std::string_view component, Level level, std::string_view text);

// Re-reads the environment; tests change it between runs.
void reloadLevels();

class Logger {
public:
    explicit Logger(std::string component) : component_(std::move(component)) {}

    template <typename... Args>
    void error(fmt::format_string<Args...> f, Args&&... args) const {
        emit(Level::Error, f, std::forward<Args>(args)...);
    }
    template <typename... Args>
    void warn(fmt::format_string<Args...> f, Args&&... args) const {
        emit(Level::Warning, f, std::forward<Args>(args)...);
    }
    template <typename... Args>
    void info(fmt::format_string<Args...> f, Args&&... args) const {
        emit(Level::Info, f, std::forward<Args>(args)...);
    }
    template <typename... Args>
    void debug(fmt::format_string<Args...> f, Args&&... args) const {
        emit(Level::Debug, f, std::forward<Args>(args)...);
    }
    template <typename... Args>
    void trace(fmt::format_string<Args...> f, Args&&... args) const {
        emit(Level::Trace, f, std::forward<Args>(args)...);
    }

private:
    template <typename... Args>
    void emit(Level level, fmt::format_string<Args...> f, Args&&... args) const {
        if (enabled(component_, level)) write(component_, level, fmt::format(f, std::forward<Args>(args)...));
    }

    std::string component_;
};

}  // namespace rtc::log
