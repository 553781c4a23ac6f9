// A test-only offering peer: offers one audio section, connects over the stack's own ICE
// agent, DTLS transport and SRTP session, and sends the RTP packets its command line
// scripts, one line per packet, so a test can shape what `server` receives.
//
//   rtp_sender [--stream SSRC:PT:COUNT:SIZE]... [--replay N] [--ext-overrun N]
//              [--interval-ms MS] [--start-delay-ms MS] [--data]
//
// Streams are sent one after the other; a stream repeating an SSRC goes on with its
// sequence numbers. N counts the packets of the whole script from 0. SIZE is the packet's
// length before protection. After the script the sender stays connected until killed.
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/random.hpp"
#include "dtls/certificate.hpp"
#include "dtls/context.hpp"
#include "dtls/transport.hpp"
#include "ice/agent.hpp"
#include "ice/candidate.hpp"
#include "media/rtp.hpp"
#include "media/srtp.hpp"
#include "pc/host_sockets.hpp"
#include "pc/jsep.hpp"
#include "rtc/codec.hpp"
#include "rtc/ice_connection_state.hpp"
#include "sdp/description.hpp"
#include "text/tokens.hpp"
#include "testbed/check.hpp"
#include "testbed/console.hpp"
#include "testbed/signal_line.hpp"

using rtc::Clock;
using rtc::TimePoint;
using rtc::media::kRtpFixedHeaderSize;
using rtc::pc::HostSocket;
using testbed::check;
namespace console = testbed::console;

namespace {

constexpr size_t kExtensionHeader = 4;
// No UDP payload is longer, so a datagram is never cut short on receipt.
constexpr size_t kMaxDatagram = 65536;
// Each SSRC starts here, and buildRtp() counts timestamps from it.
constexpr uint16_t kFirstSequence = 1000;
constexpr uint32_t kSamplesPerPacket = 960;  // 20 ms of Opus at 48 kHz

// ---- the script --------------------------------------------------------------------

struct Stream {
    uint32_t ssrc = 0;
    uint8_t payloadType = 0;
    unsigned count = 0;
    size_t size = 0;
};

// replay and extOverrun are indexes into the list that expand() makes. When unset, or past the end
// of that list, they match no packet.
struct Script {
    std::vector<Stream> streams;
    std::optional<size_t> replay;
    std::optional<size_t> extOverrun;
    std::chrono::milliseconds interval{20};
    // The peer counts DTLS as up only when our last flight arrives: give it that long.
    std::chrono::milliseconds startDelay{300};
    bool data = false;
};

using rtc::text::parseNumber;

std::optional<Stream> parseStream(std::string_view text) {
    std::vector<std::string_view> fields;
    for (size_t start = 0;;) {
        size_t colon = text.find(':', start);
        fields.push_back(text.substr(start, colon - start));
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    Stream s;
    unsigned pt = 0;
    if (fields.size() != 4 || !parseNumber(fields[0], s.ssrc) || !parseNumber(fields[1], pt) || pt > 127 ||
        !parseNumber(fields[2], s.count) || !parseNumber(fields[3], s.size) || s.size < kRtpFixedHeaderSize ||
        s.size > 60000)
        return std::nullopt;
    s.payloadType = static_cast<uint8_t>(pt);
    return s;
}

// Gives nothing for an unknown flag, a missing value or a bad number, and main() then prints the
// usage. A repeated --stream adds a stream, while the other flags keep their last value.
std::optional<Script> parseScript(int argc, char** argv) {
    Script script;
    for (int i = 1; i < argc; ++i) {
        std::string_view flag = argv[i];
        // The only flag without a value, so it is handled before the next argument is consumed.
        if (flag == "--data") {
            script.data = true;
            continue;
        }
        if (i + 1 >= argc) return std::nullopt;
        std::string_view value = argv[++i];
        size_t n = 0;
        if (flag == "--stream") {
            auto s = parseStream(value);
            if (!s) return std::nullopt;
            script.streams.push_back(*s);
        } else if (flag == "--replay" && parseNumber(value, n)) {
            script.replay = n;
        } else if (flag == "--ext-overrun" && parseNumber(value, n)) {
            script.extOverrun = n;
        } else if (flag == "--interval-ms" && parseNumber(value, n)) {
            script.interval = std::chrono::milliseconds(n);
        } else if (flag == "--start-delay-ms" && parseNumber(value, n)) {
            script.startDelay = std::chrono::milliseconds(n);
        } else {
            return std::nullopt;
        }
    }
    return script;
}

// Keeps the order of first appearance, because makeOffer() treats the first SSRC differently from
// the rest.
std::vector<uint32_t> declaredSsrcs(const Script& script) {
    std::vector<uint32_t> out;
    for (const auto& s : script.streams)
        if (std::find(out.begin(), out.end(), s.ssrc) == out.end()) out.push_back(s.ssrc);
    return out;
}

// ---- RTP packets ---------------------------------------------------------------------

struct Packet {
    uint32_t ssrc = 0;
    uint8_t payloadType = 0;
    uint16_t sequence = 0;
    size_t size = 0;
    bool extOverrun = false;
};

// Lays the streams out as one list whose index is the packet number used by the script. Two
// streams of SSRC 7 with counts 3 and 2 get the sequence numbers 1000 to 1002, then 1003 and 1004.
// The number wraps from 65535 to 0, as RTP expects.
std::vector<Packet> expand(const Script& script) {
    std::vector<Packet> out;
    std::map<uint32_t, uint16_t> nextSequence;
    for (const auto& s : script.streams) {
        // An SSRC seen before keeps its counter. Below, out.size() is read before the packet is
        // added, so it is that packet's own index.
        auto [it, fresh] = nextSequence.try_emplace(s.ssrc, kFirstSequence);
        for (unsigned i = 0; i < s.count; ++i)
            out.push_back({s.ssrc, s.payloadType, it->second++, s.size, script.extOverrun == out.size()});
    }
    return out;
}

// Network byte order, high byte first. The caller makes sure that both bytes lie inside the
// buffer.
void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = uint8_t(v >> 8);
    b[at + 1] = uint8_t(v);
}

void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    put16(b, at, uint16_t(v >> 16));
    put16(b, at + 2, uint16_t(v));
}

// A header extension of `words` 32-bit words after the fixed header; its header is only
// written when the packet has room for it.
std::vector<uint8_t> buildRtp(const Packet& p, std::optional<uint16_t> extensionWords) {
    std::vector<uint8_t> b(p.size, 0);
    b[0] = extensionWords ? 0x90 : 0x80;
    b[1] = p.payloadType;
    put16(b, 2, p.sequence);
    put32(b, 4, uint32_t(p.sequence - kFirstSequence) * kSamplesPerPacket);
    put32(b, 8, p.ssrc);
    if (extensionWords && b.size() >= kRtpFixedHeaderSize + kExtensionHeader) {
        put16(b, kRtpFixedHeaderSize, 0xBEDE);
        put16(b, kRtpFixedHeaderSize + 2, *extensionWords);
    }
    return b;
}

// Words of an extension that ends exactly at the packet's end, and of one running past it.
uint16_t fittingWords(size_t size) { return uint16_t((size - kRtpFixedHeaderSize - kExtensionHeader) / 4); }
uint16_t overrunWords(size_t size) { return uint16_t(std::min<size_t>(size / 4 + 1, 0xFFFF)); }

// ---- the offer -----------------------------------------------------------------------

rtc::SessionDescription makeOffer(const rtc::pc::LocalTransport& local, const Script& script) {
    std::vector<uint32_t> ssrcs = declaredSsrcs(script);
    rtc::pc::MediaState audio;
    audio.mid = "0";
    if (!ssrcs.empty()) audio.track = rtc::pc::LocalTrack{rtc::media::Ssrc(ssrcs[0]), "rtpsendertrack", "rtpsender"};
    rtc::sdp::Description d = rtc::pc::buildOffer(local, {audio}, {rtc::makeOpusCodec(111, 48000)});
    auto& section = d.media.front();
    for (size_t i = 1; i < ssrcs.size(); ++i)
        section.attributes.push_back({"ssrc", std::to_string(ssrcs[i]) + " cname:rtpsender"});
    if (!script.data) {
        d.media.pop_back();
        for (auto& a : d.attributes)
            if (a.key == "group") a.value = "BUNDLE 0";
    }
    return {rtc::SdpType::Offer, rtc::sdp::write(d)};
}

rtc::pc::RemoteSession readAnswer() {
    console::println("answer?");
    testbed::SignalRead answer = testbed::readSignalLine();
    // An answer without a line feed at its end counts as a read error too, even if its text
    // decodes.
    check(answer.readError);
    check(answer.base64Error);
    check(answer.jsonError);
    auto [parsed, parseErr] = rtc::sdp::parse(answer.description.sdp);
    check(parseErr);
    auto [remote, remoteErr] = rtc::pc::readRemoteSession(parsed, false);
    check(remoteErr);
    return remote;
}

// ---- the connection and its loop -------------------------------------------------------

class Sender {
public:
    Sender(std::vector<HostSocket> sockets, rtc::ice::Credentials local, std::shared_ptr<rtc::dtls::Context> context,
           rtc::pc::RemoteSession remote, Script script)
        : sockets_(std::move(sockets)),
          agent_(std::move(local), rtc::pc::candidatesOf(sockets_), rtc::crypto::randomU64()),
          role_(rtc::pc::transportRoles(false, remote.firstSetup).dtls),
          script_(std::move(script)),
          packets_(expand(script_)) {
        TimePoint now = Clock::now();
        agent_.setRole(rtc::ice::Role::Controlling);
        agent_.setRemoteCredentials(remote.credentials);
        for (const auto& c : remote.candidates)
            if (auto address = rtc::net::Address::parse(c.address, c.port)) agent_.addRemoteCandidate(c, *address, now);
        dtls_ = std::make_unique<rtc::dtls::Transport>(std::move(context), role_, remote.fingerprints);
        agent_.start(now);
        flush();
    }

    [[noreturn]] void run() {
        std::vector<uint8_t> buffer(kMaxDatagram);
        std::vector<pollfd> fds;
        for (const auto& s : sockets_) fds.push_back({s.fd(), POLLIN, 0});
        for (;;) {
            ::poll(fds.data(), fds.size(), waitMs());
            for (size_t i = 0; i < fds.size(); ++i)
                if (fds[i].revents & POLLIN) receive(i, buffer);
            TimePoint now = Clock::now();
            agent_.handleTimeout(now);
            if (dtlsStarted_) {
                dtls_->handleTimeout(now);
                takeDtlsOutput();
            }
            if (nextSend_ && now >= *nextSend_) sendNext(now);
            flush();
        }
    }

private:
    // Finds the earliest of the agent's deadline, the DTLS deadline once that has started, and the
    // next scripted packet.
    int waitMs() const {
        std::optional<TimePoint> next = agent_.nextTimeout();
        auto consider = [&](std::optional<TimePoint> t) {
            if (t && (!next || *t < *next)) next = t;
        };
        if (dtlsStarted_) consider(dtls_->nextTimeout());
        consider(nextSend_);
        // With no deadline at all, poll waits for a datagram however long that takes.
        if (!next) return -1;
        // Rounded up: with 0.4 ms left, a wait of 0 would spin the loop until the deadline, while
        // 1 wakes it just after.
        auto ms = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now()).count();
        // A deadline already passed gives 0, and a distant one is cut to a second, after which the
        // loop simply looks again.
        return static_cast<int>(std::clamp<long long>(ms, 0, 1000));
    }

    void receive(size_t i, std::vector<uint8_t>& buffer) {
        sockaddr_storage from;
        socklen_t len = sizeof from;
        ssize_t n = ::recvfrom(sockets_[i].fd(), buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0) return;
        auto sender = rtc::net::Address::fromSockaddr(reinterpret_cast<sockaddr*>(&from), len);
        if (!sender) return;
        std::span<const uint8_t> data(buffer.data(), static_cast<size_t>(n));
        TimePoint now = Clock::now();
        if (agent_.handleDatagram(rtc::ice::SocketIndex(i), *sender, data, now) != rtc::ice::Receipt::Application) return;
        if (!rtc::dtls::looksLikeDtls(data)) return;  // `server` sends no media worth reading
        if (!dtlsStarted_) {
            earlyDtls_.emplace_back(data.begin(), data.end());
            return;
        }
        dtls_->handleDatagram(data, now);
        takeDtlsOutput();
    }

    void takeDtlsOutput() {
        for (auto& d : dtls_->takeDatagrams()) agent_.send(d, Clock::now());
        for (auto& event : dtls_->takeEvents()) {
            if (event.kind == rtc::dtls::TransportEvent::Kind::Connected) dtlsConnected();
            if (event.kind == rtc::dtls::TransportEvent::Kind::Failed)
                check(rtc::Error("DTLS failed: " + event.error.text()));
        }
    }

    void flush() {
        for (auto state : agent_.takeStateChanges()) {
            console::print("ice {}\n", rtc::toString(state));
            if (state == rtc::IceConnectionState::Connected && !dtlsStarted_) startDtls();
        }
        for (auto& t : agent_.takeTransmits()) {
            sockaddr_storage to;
            socklen_t len = t.to.toSockaddr(to);
            ::sendto(sockets_[t.socket.value].fd(), t.bytes.data(), t.bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), len);
        }
    }

    void startDtls() {
        dtlsStarted_ = true;
        TimePoint now = Clock::now();
        dtls_->start(now);
        for (auto& d : earlyDtls_) dtls_->handleDatagram(d, now);
        earlyDtls_.clear();
        takeDtlsOutput();
    }

    void dtlsConnected() {
        // The session is made at the first send: libsrtp's slow first set-up must not hold
        // back the handshake's last flight, queued in the agent and sent after this call.
        if (!dtls_->srtpKeys()) check(rtc::Error("DTLS negotiated no SRTP profile"));
        console::println("dtls connected");
        // Setting nextSend_ is what arms the script in run(); an empty script leaves it unset and
        // is done at once.
        if (!packets_.empty()) nextSend_ = Clock::now() + script_.startDelay;
        else console::println("done");
    }

    // Runs only while nextSend_ is set, which means that next_ is a valid index: the time is armed
    // for a non-empty list and cleared after the last packet.
    void sendNext(TimePoint now) {
        if (!srtp_) {
            // The session must know which side of the handshake this is, as client and server
            // protect with different keys.
            auto [session, err] = rtc::media::SrtpSession::create(*dtls_->srtpKeys(), role_ == rtc::dtls::Role::Client);
            check(err);
            srtp_ = std::move(session);
        }
        const Packet& p = packets_[next_];
        // An overrun packet comes back already protected, so it must not be protected again below.
        // It is empty when none could be made; nothing is sent then, but the script moves on.
        std::vector<uint8_t> bytes = p.extOverrun ? overrunPacket(p) : buildRtp(p, std::nullopt);
        if (!bytes.empty()) {
            if (!p.extOverrun) check(srtp_->protectRtp(bytes));
            agent_.send(bytes, now);
            // Reports the scripted size, not the longer one after protection.
            console::print("sent {} {} {}\n", p.ssrc, p.sequence, p.size);
            // The same protected bytes go out again, so the copy has the same sequence number and
            // a valid tag, and only a replay check can tell it apart.
            if (script_.replay == next_) {
                agent_.send(bytes, now);
                console::print("replayed {} {}\n", p.ssrc, p.sequence);
            }
        }
        // The next time is counted from the planned one, not from now, so a late round does not
        // stretch the script. Overdue packets then leave one per round, with waitMs() at 0.
        if (++next_ < packets_.size()) {
            *nextSend_ += script_.interval;
        } else {
            // Only the script ends here; run() goes on serving ICE and DTLS.
            nextSend_.reset();
            console::println("done");
        }
    }

    // A header extension claiming more words than the packet holds. When libsrtp refuses to
    // protect it, one whose extension fits is protected and its length word raised afterwards:
    // the header travels in clear, so only the authentication tag then tells.
    std::vector<uint8_t> overrunPacket(const Packet& p) {
        std::vector<uint8_t> bytes = buildRtp(p, overrunWords(p.size));
        rtc::Error refused = srtp_->protectRtp(bytes);
        if (!refused) return bytes;
        console::print("refused {} {} {}\n", p.ssrc, p.sequence, refused.text());
        if (p.size < kRtpFixedHeaderSize + kExtensionHeader) return {};
        bytes = buildRtp(p, fittingWords(p.size));
        check(srtp_->protectRtp(bytes));
        put16(bytes, kRtpFixedHeaderSize + 2, overrunWords(p.size));
        console::print("tampered {} {}\n", p.ssrc, p.sequence);
        return bytes;
    }

    std::vector<HostSocket> sockets_;
    rtc::ice::Agent agent_;
    rtc::dtls::Role role_;
    Script script_;
    std::vector<Packet> packets_;
    std::unique_ptr<rtc::dtls::Transport> dtls_;
    bool dtlsStarted_ = false;
    std::deque<std::vector<uint8_t>> earlyDtls_;
    // Null until the first call of sendNext().
    std::unique_ptr<rtc::media::SrtpSession> srtp_;
    // Unset before DTLS has connected and after the last packet.
    std::optional<TimePoint> nextSend_;
    // Index into packets_, the same numbering as --replay and --ext-overrun.
    size_t next_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    auto script = parseScript(argc, argv);
    if (!script) {
        std::fputs("usage: rtp_sender [--stream SSRC:PT:COUNT:SIZE]... [--replay N] [--ext-overrun N]\n"
                   "                  [--interval-ms MS] [--start-delay-ms MS] [--data]\n",
                   stderr);
        return 64;
    }
    auto [cert, err] = rtc::dtls::Certificate::generate();
    check(err);
    auto [context, contextErr] = rtc::dtls::Context::create(cert);
    check(contextErr);
    std::vector<HostSocket> sockets = rtc::pc::openHostSockets();
    if (sockets.empty()) check(rtc::Error("no usable host address"));

    rtc::ice::Credentials credentials{rtc::crypto::randomLetters(16), rtc::crypto::randomLetters(32)};
    rtc::pc::LocalTransport local{credentials.ufrag, credentials.pwd, cert->fingerprint(), {}, rtc::crypto::randomU64() >> 1};
    for (const auto& c : rtc::pc::candidatesOf(sockets)) local.candidates.push_back(c.candidate);
    testbed::writeSignalLine("offer =", makeOffer(local, *script));

    rtc::pc::RemoteSession remote = readAnswer();
    Sender sender(std::move(sockets), credentials, std::move(context), std::move(remote), std::move(*script));
    sender.run();
}
