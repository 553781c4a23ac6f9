#include "testbed/check.hpp"

#include <unistd.h>

#include <boost/stacktrace.hpp>
#include <sstream>
#include <string>

namespace testbed {

void check(const rtc::Error& err) {
    if (!err) return;
    std::ostringstream report;
    report << "panic: " << err.text() << "\n\n" << boost::stacktrace::stacktrace();
    std::string text = report.str();
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    // Ends at once, from any thread, without running other threads' exit work.
    _exit(2);
}

}  // namespace testbed
