#pragma once

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "dtls/context.hpp"
#include "dtls/transport.hpp"
#include "ice/agent.hpp"
#include "media/track.hpp"
#include "pc/jsep.hpp"
#include "pc/stream_binding.hpp"
#include "rtc/codec.hpp"
#include "rtc/ice_connection_state.hpp"
#include "rtc/media.hpp"
#include "sctp/channels.hpp"

namespace rtc::pc {

// How the transports start once a remote description is set.
struct TransportPlan {
    ice::Role iceRole = ice::Role::Controlled;
    dtls::Role dtlsRole = dtls::Role::Client;
    RemoteSession remote;
};

// The worker thread of one peer connection: it alone owns the sockets, the ICE agent,
// the mDNS resolver, the DTLS transport, the SCTP association and the SRTP session.
// Every public call posts to it and returns at once.
class TransportWorker {
public:
    struct Events {
        std::function<void(IceConnectionState)> iceStateChanged;
        std::function<void(std::shared_ptr<media::RemoteTrackQueue>)> trackArrived;
    };

    // Gathers the host candidates and opens the mDNS socket before it returns.
    TransportWorker(std::shared_ptr<dtls::Context> dtlsContext, ice::Credentials local,
                    std::shared_ptr<sctp::DataChannels> channels, CodecRegistry codecs, Events events);
    ~TransportWorker();
    TransportWorker(const TransportWorker&) = delete;
    TransportWorker& operator=(const TransportWorker&) = delete;

    const std::vector<ice::Candidate>& localCandidates() const;

    void startTransports(TransportPlan plan);
    // The association starts once DTLS is up (at once when it already is).
    void startAssociation();
    void startMedia(IncomingStreams streams);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace rtc::pc
