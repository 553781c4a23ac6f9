#include "testbed/check.hpp"

#include <unistd.h>

#include <boost/stacktrace.hpp>
#include <string>

#include "testbed/write_all.hpp"

namespace testbed {

// No clean-up of the calling thread runs first: nothing here defers work to a
// thread's end, and _exit keeps other threads' atexit work and static destructors
// from running while those threads still use what they would tear down.
void check(const rtc::Error& err) {
    if (!err) return;
    std::string report = "panic: " + err.text() + "\n\n";
    report += boost::stacktrace::to_string(boost::stacktrace::stacktrace());
    writeAll(STDERR_FILENO, report);
    _exit(2);
}

}  // namespace testbed
