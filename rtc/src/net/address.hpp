#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace rtc::net {

// An IPv4 or IPv6 address with a UDP port, free of any socket library.
class Address {
public:
    Address() = default;
    // From the address bytes in network order, as STUN and DNS carry them.
    Address(std::span<const uint8_t, 4> ipv4, uint16_t port);
    Address(std::span<const uint8_t, 16> ipv6, uint16_t port);
    static std::optional<Address> parse(std::string_view ip, uint16_t port);
    static std::optional<Address> fromSockaddr(const sockaddr* sa, socklen_t len);

    bool isV6() const { return v6_; }
    uint16_t port() const { return port_; }
    void setPort(uint16_t port) { port_ = port; }
    // 4 bytes for IPv4, 16 for IPv6.
    const uint8_t* bytes() const { return bytes_.data(); }
    size_t size() const { return v6_ ? 16 : 4; }
    std::string ip() const;                   // textual form, "10.0.0.1" or "fd00::1"
    std::string toString() const;             // "10.0.0.1:5000" or "[fd00::1]:5000"
    socklen_t toSockaddr(sockaddr_storage& out) const;

    friend bool operator==(const Address& a, const Address& b) {
        return a.v6_ == b.v6_ && a.port_ == b.port_ && a.bytes_ == b.bytes_;
    }
    friend bool operator<(const Address& a, const Address& b) {
        if (a.v6_ != b.v6_) return a.v6_ < b.v6_;
        if (a.bytes_ != b.bytes_) return a.bytes_ < b.bytes_;
        return a.port_ < b.port_;
    }

private:
    bool v6_ = false;
    uint16_t port_ = 0;
    std::array<uint8_t, 16> bytes_{};
};

}  // namespace rtc::net
