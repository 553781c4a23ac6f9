#pragma once

namespace rtc {

// The setting record of the stack. Everything not listed here is fixed at the
// stack's defaults: no trickle, full ICE, UDP over IPv4 and IPv6, multicast DNS in
// query-only mode, random ICE credentials, fingerprint verification on.
class Settings {
public:
    // Hands open data channels to the application as raw message streams.
    void detachDataChannels() { detach_ = true; }
    bool dataChannelsDetached() const { return detach_; }

private:
    bool detach_ = false;
};

}  // namespace rtc
