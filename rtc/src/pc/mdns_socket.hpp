#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

// After a standard header: Asio chooses its handler allocator by the standard library's
// configuration, and every file of the worker must choose the same one.
#include <asio.hpp>

namespace rtc::pc {

// The socket of multicast DNS: bound to 224.0.0.251:5353 beside other responders on this
// host, a member of the group on every interface that can multicast.
class MdnsSocket {
public:
    // None, logged why, when the socket cannot be bound or joins the group nowhere.
    static std::unique_ptr<MdnsSocket> open(asio::io_context& io);

    explicit MdnsSocket(std::unique_ptr<asio::ip::udp::socket> socket, std::vector<unsigned> interfaces);

    // Reads datagrams until the socket's context stops, each one handed to `handler`.
    void receive(std::function<void(std::span<const uint8_t>)> handler);
    // To the group on every interface joined.
    void send(const std::vector<uint8_t>& query);

private:
    std::unique_ptr<asio::ip::udp::socket> socket_;
    std::vector<unsigned> interfaces_;
    std::array<uint8_t, 9000> buffer_{};
    asio::ip::udp::endpoint sender_;
};

}  // namespace rtc::pc
