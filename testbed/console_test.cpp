#include "testbed/console.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace testbed {
namespace {

TEST(Console, LinesOfManyThreadsNeverMix) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    int saved = dup(STDOUT_FILENO);
    dup2(fds[1], STDOUT_FILENO);
    close(fds[1]);

    std::string collected;
    std::thread reader([&] {
        char buf[65536];
        for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) collected.append(buf, static_cast<size_t>(n));
    });
    constexpr int kThreads = 8, kLines = 500;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back([t] {
            std::string pad(200 + t * 50, static_cast<char>('a' + t));
            for (int i = 0; i < kLines; ++i) {
                if (i % 2) console::print("{} {} {}\n", t, i, pad);
                else console::println(std::to_string(t) + " " + std::to_string(i) + " " + pad);
            }
        });
    for (auto& w : writers) w.join();
    dup2(saved, STDOUT_FILENO);
    close(saved);
    reader.join();
    close(fds[0]);

    std::istringstream lines(collected);
    std::set<std::string> seen;
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        std::istringstream fields(line);
        int t, i;
        std::string pad;
        ASSERT_TRUE(fields >> t >> i >> pad) << line.substr(0, 80);
        ASSERT_EQ(pad, std::string(200 + t * 50, static_cast<char>('a' + t))) << line.substr(0, 80);
        seen.insert(std::to_string(t) + ":" + std::to_string(i));
    }
    EXPECT_EQ(count, kThreads * kLines);
    EXPECT_EQ(seen.size(), size_t(kThreads * kLines));
}

}  // namespace
}  // namespace testbed
