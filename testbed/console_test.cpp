/*
 * Checks what the console functions put on standard output by running them inside captureStdout.
 * One test compares the exact bytes, showing that only println adds a newline; the other lets
 * eight threads write at once and looks for torn or missing lines.
 */
#include "testbed/console.hpp"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "testbed/stdout_capture.hpp"

namespace testbed::console {
namespace {

TEST(Console, PrintlnAndPrintWriteWholeLines) {
    EXPECT_EQ(captureStdout([] {
                  println("offer?");
                  print("tx {}\n", 50);
                  write("raw");
              }),
              "offer?\ntx 50\nraw");
}

TEST(Console, LinesOfManyThreadsNeverMix) {
    constexpr int threads = 8;
    constexpr int linesEach = 300;
    auto lineOf = [](int thread, int index) {
        // The thread and index make each line unique, and the changing length and letter make a
        // torn one visible: thread 2, index 53 ends in 203 times 'c'.
        return fmt::format("thread {} line {} {}", thread, index, std::string(200 + index % 50, 'a' + thread));
    };
    const std::string out = captureStdout([&] {
        std::vector<std::thread> writers;
        for (int t = 0; t < threads; ++t) {
            writers.emplace_back([&, t] {
                for (int i = 0; i < linesEach; ++i) {
                    if (i % 2 == 0) {
                        println(lineOf(t, i));
                    } else {
                        print("{}\n", lineOf(t, i));
                    }
                }
            });
        }
        for (auto& w : writers) w.join();
    });

    std::set<std::string> expected;
    for (int t = 0; t < threads; ++t) {
        for (int i = 0; i < linesEach; ++i) expected.insert(lineOf(t, i));
    }
    std::istringstream lines(out);
    std::set<std::string> seen;
    for (std::string line; std::getline(lines, line);) {
        EXPECT_EQ(expected.count(line), 1u) << line;
        seen.insert(line);
    }
    // The loop above finds torn lines; this comparison finds lost ones.
    EXPECT_EQ(seen, expected);
}

}  // namespace
}  // namespace testbed::console
