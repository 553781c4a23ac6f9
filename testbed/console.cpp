#include "testbed/console.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace testbed::console {

void write(std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // a failed write goes unreported
        done += static_cast<size_t>(n);
    }
}

void println(std::string_view text) {
    std::string line;
    line.reserve(text.size() + 1);
    line.append(text).push_back('\n');
    write(line);
}

}  // namespace testbed::console
