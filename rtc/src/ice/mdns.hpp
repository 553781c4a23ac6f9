#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "net/address.hpp"
#include "net/time.hpp"

namespace rtc::ice {

// Multicast DNS in query-only mode (RFC 6762): asks for ".local" names, never
// answers and never announces a name of its own.
class MdnsResolver {
public:
    MdnsResolver();
    ~MdnsResolver();

    // Starts asking for name (an A or AAAA query sent at once, then every second until answered).
    void resolve(const std::string& name, TimePoint now);
    // Parses any datagram from port 5353; returns the names newly resolved by it.
    std::vector<std::pair<std::string, net::Address>> handleDatagram(std::span<const uint8_t> data);
    void handleTimeout(TimePoint now);
    std::optional<TimePoint> nextTimeout() const;
    // Queries to send to 224.0.0.251:5353.
    std::vector<std::vector<uint8_t>> takeQueries();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace rtc::ice
