#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dtls/transport.hpp"
#include "ice/agent.hpp"
#include "ice/candidate.hpp"
#include "media/ssrc.hpp"
#include "pc/stream_binding.hpp"
#include "rtc/codec.hpp"
#include "rtc/error.hpp"
#include "rtc/media.hpp"
#include "sdp/description.hpp"

namespace rtc::pc {

// What this side announces in every description it writes.
struct LocalTransport {
    std::string ufrag;
    std::string pwd;
    std::string fingerprint;  // "AB:CD:..." of the certificate
    std::vector<ice::Candidate> candidates;  // component 1
    uint64_t sessionId = 0;
};

// The track that a send-and-receive transceiver offers.
struct LocalTrack {
    media::Ssrc ssrc{0};
    std::string id;
    std::string label;
};

// One media section of a description as it concerns this side.
struct MediaState {
    MediaKind kind = MediaKind::Audio;
    Direction direction = Direction::SendRecv;
    std::string mid;
    std::optional<LocalTrack> track;
    bool rejected = false;  // answered with port 0
};

// The a=setup attribute (RFC 4145, RFC 5763): which side opens the DTLS handshake.
enum class DtlsSetup { Active, Passive, ActPass, HoldConn };

struct RemoteMedia {
    std::string media;  // as the m= line names it
    std::string mid;    // empty when the section has none
    std::string protocol;
    std::vector<std::string> formats;
    std::optional<Direction> direction;
    std::vector<media::Ssrc> ssrcs;  // declared by a=ssrc, repair flows of FID groups left out
};

// What the stack takes from a remote description.
struct RemoteSession {
    ice::Credentials credentials;
    std::vector<dtls::Fingerprint> fingerprints;
    std::vector<ice::Candidate> candidates;  // UDP, component 1; ".local" names kept
    std::optional<DtlsSetup> firstSetup;  // the first setup attribute of the media sections, none if unknown
    bool iceLite = false;
    bool hasApplication = false;
    std::vector<RemoteMedia> media;
};

// Reads the transport parameters and sections of a parsed remote description; each of
// credentials and fingerprint must have exactly one distinct value.
std::pair<RemoteSession, Error> readRemoteSession(const sdp::Description& description, bool isOffer);

// An offer: one section per media state, then the data section (mid "0" with no media).
sdp::Description buildOffer(const LocalTransport& local, const std::vector<MediaState>& media,
                            const std::vector<CodecRecord>& audioCodecs);

// The answer to a remote offer: the offer's sections in order, each under its mid.
// media[i] answers remote.media[i] (nullopt: the section gets nothing in the answer).
std::pair<sdp::Description, Error> buildAnswer(const LocalTransport& local, const RemoteSession& remote,
                                               const std::vector<std::optional<MediaState>>& media,
                                               const std::vector<CodecRecord>& audioCodecs);

// The transport roles this side takes once a remote description is set.
struct TransportRoles {
    ice::Role ice = ice::Role::Controlled;
    dtls::Role dtls = dtls::Role::Client;
};

// The answerer is ICE-controlled and the DTLS client unless the offer's setup is active;
// the offerer is controlling and the DTLS server unless the answer's setup is passive.
TransportRoles transportRoles(bool remoteIsOffer, std::optional<DtlsSetup> remoteSetup);

// A transceiver of this side as the pairing with an offer sees it.
struct TransceiverSlot {
    MediaKind kind = MediaKind::Audio;
    bool open = false;  // added by the application and given no mid yet
    std::optional<LocalTrack> track;
};

// How one media section of a remote offer is answered.
struct SectionAnswer {
    MediaState state;
    std::optional<size_t> transceiver;  // the slot it takes; none: the stack adds a receive-only one
};

// Pairs the audio and video sections of an offer that have a direction with this side's
// transceivers (nullopt for every other section). An audio section the peer does not mark
// inactive takes the first open audio slot and is answered send-and-receive; every other one
// gets a transceiver of the stack's, refused when no codec can answer it (video always).
std::vector<std::optional<SectionAnswer>> pairTransceivers(const std::vector<RemoteMedia>& offered,
                                                           const std::vector<TransceiverSlot>& slots,
                                                           bool haveAudioCodecs);

// The streams that the answer media[i] to each remote.media[i] lets in.
IncomingStreams incomingStreams(const RemoteSession& remote, const std::vector<std::optional<MediaState>>& media);

}  // namespace rtc::pc
