#include "testbed/line_reader.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace testbed {

Line readLine(int fd) {
    Line line;
    std::array<char, 4096> buffer;
    for (;;) {
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            line.error = rtc::Error(std::string("read /dev/stdin: ") + std::strerror(errno));
            return line;
        }
        if (n == 0) {
            line.error = rtc::Error("EOF");
            return line;
        }
        std::string_view chunk(buffer.data(), static_cast<size_t>(n));
        size_t lf = chunk.find('\n');
        if (lf != std::string_view::npos) {
            // What the buffer took in after the LF goes with it, never decoded.
            line.text.append(chunk.substr(0, lf + 1));
            return line;
        }
        line.text.append(chunk);
    }
}

}  // namespace testbed
