#pragma once

#include <string>
#include <vector>

#include "net/address.hpp"

namespace rtc::net {

struct InterfaceAddress {
    std::string interface;
    unsigned index = 0;
    Address address;  // port 0
};

// Whether an address of an up, non-loopback interface may serve as a host candidate:
// IPv4 except loopback; IPv6 except loopback, IPv4-compatible, site-local and link-local.
bool usableHostAddress(const Address& address);

// The usable addresses of the interfaces that are up and not loopback, as they are now.
// An unreadable interface list yields none.
std::vector<InterfaceAddress> listHostAddresses();

// Indexes of the interfaces that are up, not loopback and can multicast.
std::vector<InterfaceAddress> listMulticastInterfaces();

}  // namespace rtc::net
