#include "testbed/check.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace testbed {
namespace {

struct Outcome {
    int status = -1;
    std::string stderrText;
};

// Runs body in a child process and collects its standard error and exit status.
template <typename Body>
Outcome inChild(Body body) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDERR_FILENO);
        close(fds[0]);
        body();
        _exit(0);
    }
    close(fds[1]);
    Outcome out;
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.stderrText.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

TEST(Check, NullErrorReturns) {
    auto out = inChild([] { check(rtc::Error()); });
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(out.stderrText, "");
}

TEST(Check, FailureEndsTheProcessWithATrace) {
    for (bool onOtherThread : {false, true}) {
        auto out = inChild([onOtherThread] {
            if (onOtherThread) {
                std::thread([] { check(rtc::Error("boom")); }).join();
            } else {
                check(rtc::Error("boom"));
            }
        });
        EXPECT_EQ(out.status, 2);
        EXPECT_EQ(out.stderrText.rfind("panic: boom\n\n", 0), 0u) << out.stderrText;
        // The trace names the calling frames.
        EXPECT_NE(out.stderrText.find("check"), std::string::npos) << out.stderrText;
        EXPECT_GT(out.stderrText.size(), std::string("panic: boom\n\n").size() + 20);
    }
}

}  // namespace
}  // namespace testbed
