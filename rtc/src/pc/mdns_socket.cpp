/*
 * Opens a UDP socket on the multicast DNS group, sends queries to the group and passes on whatever
 * arrives. `open` does the setup and yields an object only once at least one interface has joined;
 * the list of joined interfaces is what `send` later walks. `receive` starts a chain of reads that
 * renews itself and shares one buffer.
 */
#include "pc/mdns_socket.hpp"

#include <cerrno>
#include <cstring>
#include <utility>

#include "log/log.hpp"
#include "net/interfaces.hpp"

namespace rtc::pc {
namespace {

using asio::ip::udp;

const log::Logger log{"ice"};

constexpr const char* kGroup = "224.0.0.251";
constexpr uint16_t kPort = 5353;

}  // namespace

// Every failure here ends in a null result and a log line, so callers must be ready to run without
// mDNS.
std::unique_ptr<MdnsSocket> MdnsSocket::open(asio::io_context& io) {
    asio::error_code ec;
    auto socket = std::make_unique<udp::socket>(io);
    // Bound to the group itself: Linux hands a socket bound to 224.0.0.0 only datagrams
    // addressed to 224.0.0.0, so it would never see an answer.
    udp::endpoint bindTo(asio::ip::make_address_v4(kGroup), kPort);
    socket->open(udp::v4(), ec);
    // Both reuse options must be set before bind, or another responder already holding port 5353
    // would make it fail.
    if (!ec) socket->set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) {
        int one = 1;
        ::setsockopt(socket->native_handle(), SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
        socket->bind(bindTo, ec);
    }
    if (ec) {
        log.error("Failed to enable mDNS, continuing in mDNS disabled mode: ({})", ec.message());
        return nullptr;
    }
    socket->set_option(asio::ip::multicast::enable_loopback(true), ec);
    std::vector<unsigned> interfaces;
    // Joins by interface index. A failed join only costs that interface.
    for (const auto& entry : net::listMulticastInterfaces()) {
        ip_mreqn request{};
        inet_pton(AF_INET, kGroup, &request.imr_multiaddr);
        request.imr_ifindex = static_cast<int>(entry.index);
        if (::setsockopt(socket->native_handle(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) == 0)
            interfaces.push_back(entry.index);
        else
            log.warn("mDNS: failed to join {} on {}: {}", kGroup, entry.interface, std::strerror(errno));
    }
    if (interfaces.empty()) {
        log.warn("mDNS: joined the group on no interface, continuing without multicast DNS");
        return nullptr;
    }
    return std::make_unique<MdnsSocket>(std::move(socket), std::move(interfaces));
}

MdnsSocket::MdnsSocket(std::unique_ptr<udp::socket> socket, std::vector<unsigned> interfaces)
    : socket_(std::move(socket)), interfaces_(std::move(interfaces)) {}

// To be started once: buffer_ and sender_ serve a single pending read. The span points into
// buffer_ and is overwritten by the next read, so the handler must copy what it keeps.
void MdnsSocket::receive(std::function<void(std::span<const uint8_t>)> handler) {
    socket_->async_receive_from(asio::buffer(buffer_), sender_,
                                [this, h = std::move(handler)](const asio::error_code& ec, size_t n) mutable {
                                    // Cancellation ends the chain; after other errors reading goes
                                    // on.
                                    if (ec == asio::error::operation_aborted) return;
                                    if (!ec) h(std::span<const uint8_t>(buffer_.data(), n));
                                    receive(std::move(h));
                                });
}

void MdnsSocket::send(const std::vector<uint8_t>& query) {
    udp::endpoint group(asio::ip::make_address_v4(kGroup), kPort);
    // The outgoing interface is a setting of the socket, so it is chosen anew before each send. A
    // failed send is ignored and the next interface still tried.
    for (unsigned index : interfaces_) {
        ip_mreqn select{};
        select.imr_ifindex = static_cast<int>(index);
        ::setsockopt(socket_->native_handle(), IPPROTO_IP, IP_MULTICAST_IF, &select, sizeof select);
        asio::error_code ec;
        socket_->send_to(asio::buffer(query), group, 0, ec);
    }
}

}  // namespace rtc::pc
