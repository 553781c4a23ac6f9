/*
 * Decides which components may log at which level, and prints their lines to standard output. The
 * settings are read from the environment on first use and kept in one table; reloadLevels()
 * replaces it under the exclusive lock, while enabled() reads it under a shared one. write() does
 * not look at the levels itself, so callers ask enabled() first, as Logger does.
 */
#include "log/log.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <sstream>

namespace rtc::log {
namespace {

struct LevelTable {
    // Indexed by the numeric value of Level; slot 0 stays unused, as disabling has its own fields.
    bool all[6] = {};
    std::map<std::string, Level, std::less<>> named;  // most verbose level naming the component
    bool disableAll = false;
    std::map<std::string, bool, std::less<>> disabled;
};

constexpr const char* kVariables[] = {"RTC_LOG_DISABLE", "RTC_LOG_ERROR", "RTC_LOG_WARN",
                                      "RTC_LOG_INFO",    "RTC_LOG_DEBUG", "RTC_LOG_TRACE"};

LevelTable readEnvironment() {
    LevelTable table;
    // The number serves both as index into kVariables and as Level, so the two must keep the same
    // order.
    for (int level = 0; level <= static_cast<int>(Level::Trace); ++level) {
        const char* value = std::getenv(kVariables[level]);
        if (!value) continue;
        std::string_view rest(value);
        while (!rest.empty()) {
            auto comma = rest.find(',');
            std::string name(rest.substr(0, comma));
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
            // Skips the gap in a list such as "ice,,dtls".
            if (name.empty()) continue;
            if (level == 0) {
                if (name == "all") table.disableAll = true;
                else table.disabled[name] = true;
            } else if (name == "all") {
                table.all[level] = true;
            } else {
                // A new entry starts as Level::Disable, which is 0, so the first level seen
                // replaces it and later ones can only raise it.
                auto& current = table.named[name];
                if (static_cast<int>(current) < level) current = static_cast<Level>(level);
            }
        }
    }
    return table;
}

std::shared_mutex tableMutex;
LevelTable& table() {
    // Initialized on the first call, which the language makes safe for concurrent callers even
    // though they hold just the shared lock.
    static LevelTable instance = readEnvironment();
    return instance;
}

const char* levelWord(Level level) {
    switch (level) {
        case Level::Error: return "ERROR";
        case Level::Warning: return "WARN";
        case Level::Info: return "INFO";
        case Level::Debug: return "DEBUG";
        case Level::Trace: return "TRACE";
        default: return "";
    }
}

}  // namespace

void reloadLevels() {
    std::unique_lock lock(tableMutex);
    table() = readEnvironment();
}

bool enabled(std::string_view component, Level level) {
    if (level == Level::Disable) return false;
    std::shared_lock lock(tableMutex);
    const auto& t = table();
    if (t.disableAll || t.disabled.count(component)) return false;
    Level limit = Level::Error;
    // Goes from the most verbose level down, so the first hit is the widest. Error needs no test,
    // being the starting limit.
    for (int l = static_cast<int>(Level::Trace); l > static_cast<int>(Level::Error); --l) {
        if (t.all[l]) {
            limit = static_cast<Level>(l);
            break;
        }
    }
    // A name can raise the limit but not lower it: with debug for "all" and warn for "ice", ice
    // still logs debug lines.
    if (auto it = t.named.find(component); it != t.named.end() && it->second > limit) limit = it->second;
    return level <= limit;
}

std::string formatLine(std::string_view component, Level level, std::string_view text) {
    std::string line;
    line.reserve(component.size() + text.size() + 40);
    line.append(component).append(" ").append(levelWord(level)).append(": ");
    if (level <= Level::Info) {
        std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
        line.append(stamp);
    }
    line.append(text);
    return line;
}

void write(std::string_view component, Level level, std::string_view text) {
    std::string line = formatLine(component, level, text);
    line.push_back('\n');
    // One write per line keeps lines of different threads apart; the result is not examined.
    size_t done = 0;
    while (done < line.size()) {
        ssize_t n = ::write(STDOUT_FILENO, line.data() + done, line.size() - done);
        // An interrupted write is retried, and a partial one continues from done; another failure
        // drops the rest of the line.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
}

}  // namespace rtc::log
