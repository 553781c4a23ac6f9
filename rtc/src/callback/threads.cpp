/*
 * Starts one new thread per call, then either detaches it or joins it.
 */
#include "callback/threads.hpp"

#include <thread>

namespace rtc::callback {

void runDetached(std::function<void()> work) { std::thread(std::move(work)).detach(); }

void runAndWait(std::function<void()> work) { std::thread(std::move(work)).join(); }

}  // namespace rtc::callback
