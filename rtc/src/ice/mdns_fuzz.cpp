#include <cstddef>
#include <cstdint>
#include <span>

#include "ice/mdns.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    rtc::ice::MdnsResolver resolver;
    const rtc::TimePoint now{};
    // Short names, so that random input has a chance of answering them.
    resolver.resolve("a.local", now);
    resolver.resolve("b.local", now);
    resolver.handleDatagram(std::span<const uint8_t>(data, size));
    return 0;
}
