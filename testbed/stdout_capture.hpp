#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <system_error>
#include <string>
#include <thread>

// For tests: runs work with standard output sent into a pipe, and returns every byte
// that it wrote there. A reader drains the pipe meanwhile, so work may write any amount.
inline std::string captureStdout(const std::function<void()>& work) {
    std::fflush(stdout);
    int ends[2];
    if (::pipe(ends) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    const int saved = ::dup(STDOUT_FILENO);
    ::dup2(ends[1], STDOUT_FILENO);
    ::close(ends[1]);

    std::string captured;
    std::thread reader([&] {
        char buf[4096];
        ssize_t got;
        while ((got = ::read(ends[0], buf, sizeof buf)) > 0) captured.append(buf, static_cast<std::size_t>(got));
    });
    work();
    ::dup2(saved, STDOUT_FILENO);  // closes the pipe's last writing end, so the reader ends
    ::close(saved);
    reader.join();
    ::close(ends[0]);
    return captured;
}
