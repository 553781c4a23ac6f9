#include "net/interfaces.hpp"

#include <ifaddrs.h>
#include <net/if.h>

#include <algorithm>
#include <cstring>

#include "log/log.hpp"

namespace rtc::net {
namespace {

const log::Logger log{"ice"};

bool allZero(const uint8_t* bytes, size_t n) {
    return std::all_of(bytes, bytes + n, [](uint8_t b) { return b == 0; });
}

template <typename Keep>
std::vector<InterfaceAddress> scanInterfaces(Keep keep) {
    std::vector<InterfaceAddress> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        log.warn("failed to list network interfaces: {}", std::strerror(errno));
        return out;
    }
    for (ifaddrs* it = list; it; it = it->ifa_next) {
        if (!it->ifa_addr || !(it->ifa_flags & IFF_UP) || (it->ifa_flags & IFF_LOOPBACK)) continue;
        socklen_t len = it->ifa_addr->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
        auto address = Address::fromSockaddr(it->ifa_addr, len);
        if (!address || !keep(*it, *address)) continue;
        out.push_back({it->ifa_name, if_nametoindex(it->ifa_name), *address});
    }
    freeifaddrs(list);
    return out;
}

}  // namespace

bool usableHostAddress(const Address& address) {
    const uint8_t* b = address.bytes();
    if (!address.isV6()) return b[0] != 127;
    if (allZero(b, 15) && b[15] == 1) return false;  // ::1
    if (allZero(b, 12)) return false;                 // IPv4-compatible, :: included
    if (b[0] == 0xfe && (b[1] & 0xc0) == 0xc0) return false;  // fec0::/10 site-local
    // The mask keeps the top two bits, so febf::1 is caught too: 0xbf & 0xc0 = 0x80.
    if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return false;  // fe80::/10 link-local
    if (b[0] == 0xff && (b[1] & 0x0f) == 0x02) return false;  // link-local multicast
    if (b[0] == 0xff) return false;                            // no multicast address is a host address
    return true;
}

std::vector<InterfaceAddress> listHostAddresses() {
    return scanInterfaces([](const ifaddrs&, const Address& a) { return usableHostAddress(a); });
}

std::vector<InterfaceAddress> listMulticastInterfaces() {
    auto all = scanInterfaces(
        [](const ifaddrs& i, const Address& a) { return !a.isV6() && (i.ifa_flags & IFF_MULTICAST); });
    std::vector<InterfaceAddress> unique;
    // An interface with several IPv4 addresses appears once for each; only the first is kept.
    for (auto& entry : all)
        if (std::none_of(unique.begin(), unique.end(), [&](auto& u) { return u.index == entry.index; }))
            unique.push_back(entry);
    return unique;
}

}  // namespace rtc::net
