/*
 * Reads a descriptor in blocks and gathers them in line.text until a line feed, the end of input,
 * a read failure or the length bound ends the loop. In the last three cases the bytes gathered so
 * far are returned together with the error.
 */
#include "testbed/line_reader.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>

namespace testbed {

Line readLine(int fd, std::size_t maxLength) {
    Line line;
    std::array<char, 4096> buf;
    while (true) {
        const ssize_t got = ::read(fd, buf.data(), buf.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            line.error = rtc::Error("read /dev/stdin: " + std::generic_category().message(errno));
            return line;
        }
        if (got == 0) {
            line.error = rtc::Error("EOF");
            return line;
        }
        const std::string_view chunk(buf.data(), static_cast<std::size_t>(got));
        const std::size_t newline = chunk.find('\n');
        const std::size_t take = newline == std::string_view::npos ? chunk.size() : newline + 1;
        // The line feed counts too, and the test precedes the append, so text never grows past
        // maxLength.
        if (line.text.size() + take > maxLength) {
            line.error = rtc::Error("read /dev/stdin: line longer than " + std::to_string(maxLength) + " bytes");
            return line;
        }
        // What the buffer took in after the LF goes with it, never decoded.
        line.text.append(chunk.substr(0, take));
        if (newline != std::string_view::npos) return line;
    }
}

}  // namespace testbed
