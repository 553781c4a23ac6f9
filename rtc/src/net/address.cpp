#include "net/address.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

namespace rtc::net {

Address::Address(std::span<const uint8_t, 4> ipv4, uint16_t port) : port_(port) {
    std::copy(ipv4.begin(), ipv4.end(), bytes_.begin());
}

Address::Address(std::span<const uint8_t, 16> ipv6, uint16_t port) : v6_(true), port_(port) {
    std::copy(ipv6.begin(), ipv6.end(), bytes_.begin());
}

std::optional<Address> Address::parse(std::string_view ip, uint16_t port) {
    // INET6_ADDRSTRLEN counts the terminating NUL, so a text of that length or more would leave no
    // room for it in the buffer.
    if (ip.size() >= INET6_ADDRSTRLEN) return std::nullopt;
    char text[INET6_ADDRSTRLEN] = {};
    // inet_pton needs a NUL-terminated string, which a string_view does not promise; the zeroed
    // buffer supplies the NUL.
    std::memcpy(text, ip.data(), ip.size());
    Address a;
    a.port_ = port;
    if (inet_pton(AF_INET, text, a.bytes_.data()) == 1) return a;
    if (inet_pton(AF_INET6, text, a.bytes_.data()) == 1) {
        a.v6_ = true;
        return a;
    }
    return std::nullopt;
}

std::optional<Address> Address::fromSockaddr(const sockaddr* sa, socklen_t len) {
    if (sa->sa_family == AF_INET && len >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
        auto* in = reinterpret_cast<const sockaddr_in*>(sa);
        return Address(std::span<const uint8_t, 4>(reinterpret_cast<const uint8_t*>(&in->sin_addr), 4),
                       ntohs(in->sin_port));
    }
    if (sa->sa_family == AF_INET6 && len >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
        auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
        return Address(std::span<const uint8_t, 16>(reinterpret_cast<const uint8_t*>(&in6->sin6_addr), 16),
                       ntohs(in6->sin6_port));
    }
    return std::nullopt;
}

std::string Address::ip() const {
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(v6_ ? AF_INET6 : AF_INET, bytes_.data(), text, sizeof text);
    return text;
}

std::string Address::toString() const {
    // The brackets keep the colons of an IPv6 address apart from the one before the port.
    return v6_ ? "[" + ip() + "]:" + std::to_string(port_) : ip() + ":" + std::to_string(port_);
}

socklen_t Address::toSockaddr(sockaddr_storage& out) const {
    // Clears the fields not set below, such as the IPv6 flow info and scope id.
    std::memset(&out, 0, sizeof out);
    if (v6_) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&out);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port_);
        std::memcpy(&in6->sin6_addr, bytes_.data(), 16);
        // Returns the size of the structure in use, not of the storage, as socket calls expect.
        return sizeof(sockaddr_in6);
    }
    auto* in = reinterpret_cast<sockaddr_in*>(&out);
    in->sin_family = AF_INET;
    in->sin_port = htons(port_);
    std::memcpy(&in->sin_addr, bytes_.data(), 4);
    return sizeof(sockaddr_in);
}

}  // namespace rtc::net
