#pragma once

#include <vector>

#include "ice/agent.hpp"

namespace rtc::pc {

// A non-blocking UDP socket bound to one host address, and the host candidate it serves.
class HostSocket {
public:
    HostSocket(int fd, ice::LocalCandidate local);
    ~HostSocket();
    HostSocket(HostSocket&& other) noexcept;

    int fd() const { return fd_; }
    // Hands the descriptor to a new owner; this object no longer closes it.
    int release();
    const ice::LocalCandidate& local() const { return local_; }

private:
    int fd_ = -1;
    ice::LocalCandidate local_;
};

// One socket per usable host address, the candidates numbered by their socket's index.
// An address that cannot be bound is logged and left out.
std::vector<HostSocket> openHostSockets();

std::vector<ice::LocalCandidate> candidatesOf(const std::vector<HostSocket>& sockets);

}  // namespace rtc::pc
