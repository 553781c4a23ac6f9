#include "pc/host_sockets.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "log/log.hpp"
#include "net/interfaces.hpp"

namespace rtc::pc {
namespace {

const log::Logger log{"ice"};

std::string foundationOf(const net::Address& address) {
    // Stable per address so the two component lines of a candidate share it.
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < address.size(); ++i) h = (h ^ address.bytes()[i]) * 16777619u;
    return std::to_string(h);
}

ice::LocalCandidate hostCandidate(const net::Address& bound, ice::SocketIndex socket) {
    ice::LocalCandidate local;
    local.address = bound;
    local.socket = socket;
    local.candidate.foundation = foundationOf(bound);
    local.candidate.component = 1;
    local.candidate.transport = "udp";
    local.candidate.priority = ice::candidatePriority(ice::CandidateType::Host, 65535, 1);
    local.candidate.address = bound.ip();
    local.candidate.port = bound.port();
    local.candidate.type = ice::CandidateType::Host;
    return local;
}

}  // namespace

HostSocket::HostSocket(int fd, ice::LocalCandidate local) : fd_(fd), local_(std::move(local)) {}

HostSocket::~HostSocket() {
    if (fd_ >= 0) ::close(fd_);
}

HostSocket::HostSocket(HostSocket&& other) noexcept : fd_(other.release()), local_(std::move(other.local_)) {}

int HostSocket::release() { return std::exchange(fd_, -1); }

std::vector<HostSocket> openHostSockets() {
    std::vector<HostSocket> out;
    for (const auto& entry : net::listHostAddresses()) {
        sockaddr_storage storage;
        socklen_t len = entry.address.toSockaddr(storage);
        int fd = ::socket(storage.ss_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&storage), len) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &len) != 0) {
            const int error = errno;
            log.warn("failed to open a socket on {}: {}", entry.address.ip(), std::strerror(error));
            if (fd >= 0) ::close(fd);
            continue;
        }
        auto bound = net::Address::fromSockaddr(reinterpret_cast<sockaddr*>(&storage), len);
        if (!bound) {
            ::close(fd);
            continue;
        }
        out.emplace_back(fd, hostCandidate(*bound, ice::SocketIndex(out.size())));
    }
    return out;
}

std::vector<ice::LocalCandidate> candidatesOf(const std::vector<HostSocket>& sockets) {
    std::vector<ice::LocalCandidate> out;
    for (const auto& s : sockets) out.push_back(s.local());
    return out;
}

}  // namespace rtc::pc
