#include "pc/jsep.hpp"

#include <algorithm>
#include <set>

#include "text/tokens.hpp"

namespace rtc::pc {
namespace {

using text::asciiLower;

std::string_view directionName(Direction d) {
    switch (d) {
        case Direction::SendRecv: return "sendrecv";
        case Direction::SendOnly: return "sendonly";
        case Direction::RecvOnly: return "recvonly";
        case Direction::Inactive: return "inactive";
    }
    // Reached only for a value outside the enumeration; it is treated as inactive.
    return "inactive";
}

// The first direction attribute of the section wins. nullopt means that none was given, which
// buildAnswer() tells apart from an explicit sendrecv.
std::optional<Direction> directionOf(const sdp::MediaSection& m) {
    for (const auto& a : m.attributes) {
        // Directions are plain flags, so an attribute of that name with a value is not one.
        if (a.value) continue;
        if (a.key == "sendrecv") return Direction::SendRecv;
        if (a.key == "sendonly") return Direction::SendOnly;
        if (a.key == "recvonly") return Direction::RecvOnly;
        if (a.key == "inactive") return Direction::Inactive;
    }
    return std::nullopt;
}

using text::words;

std::optional<DtlsSetup> setupOf(std::string_view value) {
    using text::equalsIgnoringCase;
    if (equalsIgnoringCase(value, "active")) return DtlsSetup::Active;
    if (equalsIgnoringCase(value, "passive")) return DtlsSetup::Passive;
    if (equalsIgnoringCase(value, "actpass")) return DtlsSetup::ActPass;
    if (equalsIgnoringCase(value, "holdconn")) return DtlsSetup::HoldConn;
    return std::nullopt;
}

bool peerSends(const std::optional<Direction>& d) { return d == Direction::SendRecv || d == Direction::SendOnly; }

std::vector<media::Ssrc> declaredSsrcs(const sdp::MediaSection& m) {
    std::set<uint32_t> repair;
    for (const auto* a : m.attributesWith("ssrc-group")) {
        const std::string value = a->value.value_or("");
        auto w = words(value);
        if (w.size() >= 3 && w[0] == "FID")
            for (size_t i = 2; i < w.size(); ++i)
                if (uint32_t ssrc; text::parseNumber(w[i], ssrc)) repair.insert(ssrc);
    }
    std::vector<media::Ssrc> out;
    for (const auto* a : m.attributesWith("ssrc")) {
        const std::string value = a->value.value_or("");
        auto w = words(value);
        if (w.empty()) continue;
        uint32_t ssrc;
        if (!text::parseNumber(w[0], ssrc) || repair.count(ssrc) ||
            std::find(out.begin(), out.end(), media::Ssrc(ssrc)) != out.end())
            continue;
        out.emplace_back(ssrc);
    }
    return out;
}

// Collects the distinct values of an attribute over the session and every section.
std::vector<std::string> distinctValues(const sdp::Description& d, std::string_view key) {
    std::vector<std::string> out;
    auto take = [&](const std::vector<const sdp::Attribute*>& attributes) {
        for (const auto* a : attributes) {
            std::string v = a->value.value_or("");
            if (std::find(out.begin(), out.end(), v) == out.end()) out.push_back(v);
        }
    };
    take(d.attributesWith(key));
    for (const auto& m : d.media) take(m.attributesWith(key));
    return out;
}

// Accepts exactly one distinct, non-empty value. Sections that repeat the same value are fine,
// since distinctValues() has merged them; two different ones are a conflict, as all sections share
// one transport. out is written only on success.
Error single(const std::vector<std::string>& values, std::string_view what, std::string& out) {
    if (values.empty()) return Error("sdp: the session description has no " + std::string(what));
    if (values.size() > 1)
        return Error("sdp: the session description has conflicting " + std::string(what) + " values");
    if (values[0].empty()) return Error("sdp: the session description has an empty " + std::string(what));
    out = values[0];
    return {};
}

sdp::Description sessionLevel(const LocalTransport& local) {
    sdp::Description d;
    d.origin = "- " + std::to_string(local.sessionId) + " 2 IN IP4 0.0.0.0";
    d.sessionName = "-";
    d.timings.push_back("0 0");
    // At session level the fingerprint covers all sections. local.fingerprint must hold the digest
    // alone, as the algorithm name is added here.
    d.attributes.push_back({"fingerprint", "sha-256 " + local.fingerprint});
    return d;
}

void addTransport(sdp::MediaSection& m, const LocalTransport& local) {
    m.attributes.push_back({"ice-ufrag", local.ufrag});
    m.attributes.push_back({"ice-pwd", local.pwd});
}

// Writes each candidate twice, for components 1 and 2, with the same address. The priority passed
// in is taken as that of component 1, and component 2 gets one less, as in the ICE formula:
// 2130706431 becomes 2130706430.
void addCandidates(sdp::MediaSection& m, const LocalTransport& local) {
    for (const auto& candidate : local.candidates) {
        for (uint16_t component : {uint16_t(1), uint16_t(2)}) {
            ice::Candidate c = candidate;
            c.component = component;
            c.priority = candidate.priority - (component - 1);
            c.extensions = {{"generation", "0"}};
            m.attributes.push_back({"candidate", ice::formatCandidate(c)});
        }
    }
    // Tells the peer that the list is complete and that no candidates will follow.
    m.attributes.push_back({"end-of-candidates", std::nullopt});
}

sdp::MediaSection dataSection(const LocalTransport& local, const std::string& mid, std::string_view setup) {
    sdp::MediaSection m;
    m.media = "application";
    m.port = 9;
    m.protocol = "DTLS/SCTP";
    // The format is the SCTP port and must match the number in the sctpmap attribute below.
    m.formats = {"5000"};
    m.connection = "IN IP4 0.0.0.0";
    m.attributes.push_back({"setup", std::string(setup)});
    m.attributes.push_back({"mid", mid});
    m.attributes.push_back({"sendrecv", std::nullopt});
    m.attributes.push_back({"sctpmap", "5000 webrtc-datachannel 1024"});
    addTransport(m, local);
    addCandidates(m, local);
    return m;
}

sdp::MediaSection mediaSection(const LocalTransport& local, const MediaState& state, std::string_view protocol,
                               std::string_view setup, const std::vector<CodecRecord>& codecs) {
    sdp::MediaSection m;
    m.media = std::string(toString(state.kind));
    m.port = 9;
    m.protocol = std::string(protocol);
    m.connection = "IN IP4 0.0.0.0";
    for (const auto& c : codecs) m.formats.push_back(std::to_string(c.payloadType));
    m.attributes.push_back({"setup", std::string(setup)});
    m.attributes.push_back({"mid", state.mid});
    addTransport(m, local);
    // Browsers refuse a bundled media section without rtcp-mux.
    m.attributes.push_back({"rtcp-mux", std::nullopt});
    m.attributes.push_back({"rtcp-rsize", std::nullopt});
    for (const auto& c : codecs) {
        std::string rtpmap = std::to_string(c.payloadType) + " " + c.name + "/" + std::to_string(c.clockRate);
        if (c.channels != 0) rtpmap += "/" + std::to_string(c.channels);
        m.attributes.push_back({"rtpmap", rtpmap});
        if (!c.formatParameters.empty())
            m.attributes.push_back({"fmtp", std::to_string(c.payloadType) + " " + c.formatParameters});
        for (const auto& fb : c.feedback)
            m.attributes.push_back({"rtcp-fb", std::to_string(c.payloadType) + " " + fb.type +
                                                   (fb.parameter.empty() ? "" : " " + fb.parameter)});
    }
    if (state.track && state.direction != Direction::RecvOnly && state.direction != Direction::Inactive) {
        const auto& t = *state.track;
        std::string ssrc = std::to_string(t.ssrc.value);
        m.attributes.push_back({"ssrc", ssrc + " cname:" + t.label});
        m.attributes.push_back({"ssrc", ssrc + " msid:" + t.label + " " + t.id});
        m.attributes.push_back({"ssrc", ssrc + " mslabel:" + t.label});
        m.attributes.push_back({"ssrc", ssrc + " label:" + t.id});
        m.attributes.push_back({"msid", t.label + " " + t.id});
    }
    m.attributes.push_back({std::string(directionName(state.direction)), std::nullopt});
    addCandidates(m, local);
    return m;
}

// Refuses an offered section by echoing its media, protocol and formats with port 0. Transport
// attributes are left out, since nothing will flow.
sdp::MediaSection rejectedSection(const RemoteMedia& offered) {
    sdp::MediaSection m;
    m.media = offered.media;
    m.port = 0;
    m.protocol = offered.protocol;
    // A media line needs at least one format, so "0" stands in when the offer had none.
    m.formats = offered.formats.empty() ? std::vector<std::string>{"0"} : offered.formats;
    m.connection = "IN IP4 0.0.0.0";
    m.attributes.push_back({"mid", offered.mid});
    return m;
}

// Puts the given sections on one transport: mids "0" and "1" give "BUNDLE 0 1".
void addBundle(sdp::Description& d, const std::vector<std::string>& mids) {
    std::string group = "BUNDLE";
    for (const auto& mid : mids) group += " " + mid;
    d.attributes.push_back({"group", group});
}

bool isPlanBName(std::string_view mid) {
    using text::equalsIgnoringCase;
    return equalsIgnoringCase(mid, "audio") || equalsIgnoringCase(mid, "video") || equalsIgnoringCase(mid, "data");
}

}  // namespace

std::pair<RemoteSession, Error> readRemoteSession(const sdp::Description& d, bool isOffer) {
    RemoteSession s;
    if (Error e = single(distinctValues(d, "ice-ufrag"), "ice-ufrag", s.credentials.ufrag)) return {s, e};
    if (Error e = single(distinctValues(d, "ice-pwd"), "ice-pwd", s.credentials.pwd)) return {s, e};
    std::string fingerprint;
    if (Error e = single(distinctValues(d, "fingerprint"), "fingerprint", fingerprint)) return {s, e};
    auto parts = words(fingerprint);
    if (parts.size() != 2) return {s, Error("sdp: invalid fingerprint `" + fingerprint + "`")};
    s.fingerprints.push_back({asciiLower(parts[0]), std::string(parts[1])});

    auto takeCandidates = [&](const std::vector<const sdp::Attribute*>& attributes) -> Error {
        for (const auto* a : attributes) {
            auto [candidate, err] = ice::parseCandidate(a->value.value_or(""));
            if (err) return err;
            if (candidate.transport != "udp" || candidate.component != 1) continue;
            s.candidates.push_back(std::move(candidate));
        }
        return {};
    };
    if (Error e = takeCandidates(d.attributesWith("candidate"))) return {s, e};
    s.iceLite = d.attribute("ice-lite") != nullptr;

    bool setupSeen = false;
    for (size_t i = 0; i < d.media.size(); ++i) {
        const auto& m = d.media[i];
        if (Error e = takeCandidates(m.attributesWith("candidate"))) return {s, e};
        if (const auto* setup = m.attribute("setup"); setup && !setupSeen) {
            setupSeen = true;
            s.firstSetup = setupOf(setup->value.value_or(""));
        }
        RemoteMedia r;
        r.media = m.media;
        if (const auto* mid = m.attribute("mid")) r.mid = mid->value.value_or("");
        if (isOffer && r.mid.empty())
            return {s, Error("sdp: media section " + std::to_string(i) + " (" + m.media + ") has no mid")};
        r.protocol = m.protocol;
        r.formats = m.formats;
        r.direction = directionOf(m);
        r.ssrcs = declaredSsrcs(m);
        if (m.media == "application") s.hasApplication = true;
        s.media.push_back(std::move(r));
    }
    return {s, Error()};
}

sdp::Description buildOffer(const LocalTransport& local, const std::vector<MediaState>& media,
                            const std::vector<CodecRecord>& audioCodecs) {
    sdp::Description d = sessionLevel(local);
    std::vector<std::string> mids;
    for (const auto& state : media) {
        d.media.push_back(mediaSection(local, state, "UDP/TLS/RTP/SAVPF", "actpass", audioCodecs));
        mids.push_back(state.mid);
    }
    // The data section comes last and is named by its index: after two media sections it is "2".
    // The mids in media must not use that number.
    std::string dataMid = std::to_string(media.size());
    d.media.push_back(dataSection(local, dataMid, "actpass"));
    mids.push_back(dataMid);
    addBundle(d, mids);
    return d;
}

// media runs parallel to remote.media: media[i] belongs to the section at i. A data section does
// not read its entry, but the entry must still be there to keep the indexes aligned.
std::pair<sdp::Description, Error> buildAnswer(const LocalTransport& local, const RemoteSession& remote,
                                               const std::vector<std::optional<MediaState>>& media,
                                               const std::vector<CodecRecord>& audioCodecs) {
    bool hasMediaWithDirection = std::any_of(remote.media.begin(), remote.media.end(), [](const RemoteMedia& m) {
        return (m.media == "audio" || m.media == "video") && m.direction;
    });
    bool planB = std::any_of(remote.media.begin(), remote.media.end(),
                             [](const RemoteMedia& m) { return isPlanBName(m.mid); });
    // The names alone are not enough to refuse: an offer with a single data section called "data"
    // has no audio or video direction and is answered.
    if (planB && hasMediaWithDirection)
        return {{},
                Error("InvalidAccessError: the offer names its media sections \"audio\", \"video\" or \"data\" "
                      "(plan-b), which unified-plan cannot answer")};

    sdp::Description d = sessionLevel(local);
    std::vector<std::string> mids;
    for (size_t i = 0; i < remote.media.size() && i < media.size(); ++i) {
        const auto& r = remote.media[i];
        if (r.media == "application") {
            // The offer's "actpass" leaves the role to the answerer; "active" makes this side
            // start the DTLS handshake.
            d.media.push_back(dataSection(local, r.mid, "active"));
            mids.push_back(r.mid);
            continue;
        }
        if (!media[i]) continue;
        const auto& state = *media[i];
        if (state.rejected) {
            d.media.push_back(rejectedSection(r));
            // The mid is not added to mids, which keeps a rejected section out of the BUNDLE
            // group.
            continue;
        }
        d.media.push_back(mediaSection(local, state, r.protocol, "active", audioCodecs));
        // The section itself carries state.mid, so it must equal the offered mid for the group to
        // refer to it.
        mids.push_back(r.mid);
    }
    addBundle(d, mids);
    return {d, Error()};
}

TransportRoles transportRoles(bool remoteIsOffer, std::optional<DtlsSetup> remoteSetup) {
    if (remoteIsOffer)
        return {ice::Role::Controlled, remoteSetup == DtlsSetup::Active ? dtls::Role::Server : dtls::Role::Client};
    return {ice::Role::Controlling, remoteSetup == DtlsSetup::Passive ? dtls::Role::Client : dtls::Role::Server};
}

std::vector<std::optional<SectionAnswer>> pairTransceivers(const std::vector<RemoteMedia>& offered,
                                                           const std::vector<TransceiverSlot>& slots,
                                                           bool haveAudioCodecs) {
    std::vector<std::optional<SectionAnswer>> out(offered.size());
    std::vector<bool> taken(slots.size(), false);
    for (size_t i = 0; i < offered.size(); ++i) {
        const auto& r = offered[i];
        bool audio = r.media == "audio";
        if ((!audio && r.media != "video") || !r.direction) continue;
        SectionAnswer answer;
        answer.state.kind = audio ? MediaKind::Audio : MediaKind::Video;
        answer.state.mid = r.mid;
        if (audio && *r.direction != Direction::Inactive) {
            for (size_t j = 0; j < slots.size(); ++j)
                if (slots[j].kind == MediaKind::Audio && slots[j].open && !taken[j]) {
                    taken[j] = true;
                    answer.transceiver = j;
                    break;
                }
        }
        if (answer.transceiver) {
            answer.state.direction = Direction::SendRecv;
            answer.state.track = slots[*answer.transceiver].track;
        } else {
            answer.state.direction = peerSends(r.direction) ? Direction::RecvOnly : Direction::Inactive;
            // The registry holds no video codec, and without an audio one audio can't be answered.
            answer.state.rejected = !audio || !haveAudioCodecs;
        }
        out[i] = std::move(answer);
    }
    return out;
}

IncomingStreams incomingStreams(const RemoteSession& remote, const std::vector<std::optional<MediaState>>& media) {
    IncomingStreams streams;
    size_t withSsrc = 0;
    for (size_t i = 0; i < remote.media.size(); ++i) {
        const auto& r = remote.media[i];
        if (!r.ssrcs.empty()) ++withSsrc;
        bool answered = i < media.size() && media[i] && !media[i]->rejected;
        if (answered && peerSends(r.direction) && !r.mid.empty())
            streams.declaredSsrcs.insert(streams.declaredSsrcs.end(), r.ssrcs.begin(), r.ssrcs.end());
    }
    streams.acceptUndeclared = remote.media.size() == 1 && withSsrc == 0;
    return streams;
}

}  // namespace rtc::pc
