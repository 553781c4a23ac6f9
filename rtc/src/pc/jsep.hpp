#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dtls/transport.hpp"
#include "ice/agent.hpp"
#include "ice/candidate.hpp"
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
    uint32_t ssrc = 0;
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

struct RemoteMedia {
    std::string media;  // as the m= line names it
    std::string mid;    // empty when the section has none
    std::string protocol;
    std::vector<std::string> formats;
    std::optional<Direction> direction;
    std::vector<uint32_t> ssrcs;  // declared by a=ssrc, repair flows of FID groups left out
};

// What the stack takes from a remote description.
struct RemoteSession {
    ice::Credentials credentials;
    std::vector<dtls::Fingerprint> fingerprints;
    std::vector<ice::Candidate> candidates;  // UDP, component 1; ".local" names kept
    std::optional<std::string> firstSetup;   // the first setup attribute of the media sections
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

}  // namespace rtc::pc
