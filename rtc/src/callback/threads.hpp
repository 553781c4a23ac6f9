#pragma once

#include <functional>

namespace rtc::callback {

// Application code runs on threads of its own, never on the worker, so that it may block
// for ever without stopping the stack. Every thread that runs it, or waits for it, starts here.

// Runs `work` on a new detached thread.
void runDetached(std::function<void()> work);

// Runs `work` on a new thread and returns once it has returned: the stack waits for
// the application without lending it its own thread.
void runAndWait(std::function<void()> work);

}  // namespace rtc::callback
