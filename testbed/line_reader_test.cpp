/*
 * Runs readLine against real descriptors: a socket pair fed by readLineOf, and a pipe end that
 * refuses reading. The cases are a complete line, short or longer than the buffer, the length
 * bound, the end of input and a failed read.
 */
#include "testbed/line_reader.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace testbed {
namespace {

// Feeds input through one end of a socket pair, closing it afterwards, and reads one line from the other.
Line readLineOf(const std::string& input, std::size_t maxLength = kMaxLineLength) {
    int ends[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    // A second thread writes while this one reads, because input larger than the socket's buffer
    // would block a writer with no reader.
    std::thread writer([&] {
        std::string_view rest = input;
        while (!rest.empty()) {
            const ssize_t n = ::write(ends[1], rest.data(), rest.size());
            if (n <= 0) break;
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
        ::shutdown(ends[1], SHUT_WR);
    });
    Line line = readLine(ends[0], maxLength);
    writer.join();
    ::close(ends[0]);
    ::close(ends[1]);
    return line;
}

TEST(ReadLine, EndsWithTheFirstLineFeedAndDropsWhatFollows) {
    const Line line = readLineOf("TWFu\r\nsecond line\nthird");
    EXPECT_EQ(line.text, "TWFu\r\n");
    EXPECT_FALSE(line.error);
}

TEST(ReadLine, GathersALineLongerThanTheBuffer) {
    // 12305 letters and the line feed need at least four reads of 4096 bytes.
    const std::string longLine = std::string(3 * 4096 + 17, 'A') + "\n";
    const Line line = readLineOf(longLine + "after");
    EXPECT_EQ(line.text, longLine);
    EXPECT_FALSE(line.error);
}

TEST(ReadLine, HostileLengthIsBounded) {
    const Line line = readLineOf(std::string(20000, 'A') + "\n", 10000);
    EXPECT_EQ(line.error.text(), "read /dev/stdin: line longer than 10000 bytes");
    // How much was kept depends on how the reads divided the input, so only the upper limit is
    // certain.
    EXPECT_LE(line.text.size(), 10000u);
    // 9999 letters and the line feed make exactly 10000 bytes, which is still allowed.
    EXPECT_EQ(readLineOf(std::string(9999, 'A') + "\n", 10000).text.size(), 10000u);
    // Wherever the read boundaries fall, one byte over the bound fails.
    EXPECT_EQ(readLineOf(std::string(10000, 'A') + "\n", 10000).error.text(),
              "read /dev/stdin: line longer than 10000 bytes");
}

TEST(ReadLine, EndOfInputBeforeALineFeedHandsOnWhatCame) {
    for (const std::string& input : {std::string(), std::string("TWFu"), std::string(5000, 'x')}) {
        const Line line = readLineOf(input);
        EXPECT_EQ(line.text, input);
        EXPECT_EQ(line.error.text(), "EOF");
    }
}

TEST(ReadLine, AFailedReadNamesStandardInputAndTheReason) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const Line line = readLine(ends[1]);  // the writing end cannot be read
    EXPECT_EQ(line.text, "");
    EXPECT_EQ(line.error.text(), "read /dev/stdin: Bad file descriptor");
    ::close(ends[0]);
    ::close(ends[1]);
}

}  // namespace
}  // namespace testbed
