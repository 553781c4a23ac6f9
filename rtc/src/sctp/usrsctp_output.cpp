#include "sctp/usrsctp_output.hpp"

#include <mutex>
#include <unordered_map>

namespace rtc::sctp {

namespace {

struct Registry {
    std::mutex mutex;
    std::unordered_map<void*, PacketSink> sinks;
};

// Never destroyed: usrsctp's timers may send until the process is gone.
Registry& registry() {
    static Registry* r = new Registry;
    return *r;
}

}  // namespace

int usrsctpOutput(void* address, void* buffer, size_t length, uint8_t, uint8_t) {
    auto& r = registry();
    // Held while the sink runs so that unregistering waits for a packet in flight;
    // sinks only copy and post, never call back into usrsctp.
    std::lock_guard lock(r.mutex);
    auto it = r.sinks.find(address);
    if (it == r.sinks.end()) return 0;
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    it->second(std::vector<uint8_t>(bytes, bytes + length));
    return 0;
}

void registerOutput(void* address, PacketSink sink) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.sinks[address] = std::move(sink);
}

void unregisterOutput(void* address) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.sinks.erase(address);
}

}  // namespace rtc::sctp
