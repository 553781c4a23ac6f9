/*
 * Encrypts outgoing and decrypts incoming RTP and RTCP packets in place with libsrtp.
 * SrtpSession::create() initializes the library, then builds two contexts, one per direction, from
 * the two halves of the DTLS keys. The four protect and unprotect methods differ only in context,
 * library function and size limits, and pass through apply(), which handles the buffer, and
 * statusError(), which words the failure.
 */
#include "media/srtp.hpp"

#include <srtp2/srtp.h>

#include <fmt/format.h>

#include <mutex>

#include "media/rtp.hpp"

namespace rtc::media {
namespace {

constexpr unsigned long kReplayWindow = 64;
constexpr size_t kRtcpFixedHeader = 8;
constexpr size_t kSrtcpIndex = 4;

Error initOnce() {
    static std::once_flag once;
    // Static so that a failed initialization, which is not tried again, is reported to each later
    // caller as well.
    static srtp_err_status_t status = srtp_err_status_ok;
    std::call_once(once, [] { status = srtp_init(); });
    if (status != srtp_err_status_ok) return Error(fmt::format("srtp: init failed (status {})", int(status)));
    return Error();
}

Error statusError(const char* operation, srtp_err_status_t status) {
    switch (status) {
    case srtp_err_status_ok:
        return Error();
    // The library tells a packet already seen from one too old for the window; both are reported
    // as a replay.
    case srtp_err_status_replay_fail:
    case srtp_err_status_replay_old:
        return Error(fmt::format("srtp: {}: replayed packet", operation));
    case srtp_err_status_auth_fail:
        return Error(fmt::format("srtp: {}: authentication failed", operation));
    default:
        return Error(fmt::format("srtp: {} failed (status {})", operation, int(status)));
    }
}

// Owns the session and frees it once, so a Context must not be copied. The null test covers a
// session that was never created.
struct Context {
    srtp_t session = nullptr;
    ~Context() {
        if (session) srtp_dealloc(session);
    }
};

Error createContext(Context& context, const dtls::SrtpKeys& keys, const std::vector<uint8_t>& key,
                    const std::vector<uint8_t>& salt, srtp_ssrc_type_t direction) {
    srtp_policy_t policy{};
    if (keys.profile == dtls::SrtpProfile::AeadAes128Gcm) {
        srtp_crypto_policy_set_aes_gcm_128_16_auth(&policy.rtp);
        srtp_crypto_policy_set_aes_gcm_128_16_auth(&policy.rtcp);
    } else {
        srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtp);
        srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtcp);
    }
    const size_t saltSize = keys.profile == dtls::SrtpProfile::AeadAes128Gcm ? 12 : 14;
    // The library receives a bare pointer without a length, so a short key or salt would make it
    // read past the buffer.
    if (key.size() != 16 || salt.size() != saltSize) return Error("srtp: keys of the wrong size for the profile");
    // The library expects salt directly after key: 16 + 12 = 28 octets for GCM, 16 + 14 = 30
    // otherwise. The policy points into this vector, so it must outlive the srtp_create() call.
    std::vector<unsigned char> master(key.begin(), key.end());
    master.insert(master.end(), salt.begin(), salt.end());
    policy.key = master.data();
    // A wildcard direction lets one session serve whatever SSRCs appear, without listing them
    // beforehand.
    policy.ssrc.type = direction;
    policy.window_size = kReplayWindow;
    // Protecting a second packet with an already used index is refused.
    policy.allow_repeat_tx = 0;
    return statusError("create", srtp_create(&context.session, &policy));
}

// libsrtp works on an int length and writes the tag past the end of the packet, so
// protecting needs `room` beyond it; unprotecting shrinks the packet in place.
using Transform = srtp_err_status_t (*)(srtp_t, void*, int*);

Error apply(Transform transform, srtp_t session, std::vector<uint8_t>& packet, size_t room, size_t minimum,
            const char* operation) {
    // The lower limit keeps the library from parsing a header that is not there.
    if (packet.size() < minimum || packet.size() > 65535) return Error(fmt::format("srtp: {}: bad length", operation));
    const size_t original = packet.size();
    int length = static_cast<int>(original);
    // Growing may move the buffer, so packet.data() is taken only afterwards.
    packet.resize(original + room);
    srtp_err_status_t status = transform(session, packet.data(), &length);
    // On success the library has updated length to the new size. On failure the old size comes
    // back, but the contents are not restored.
    packet.resize(status == srtp_err_status_ok ? static_cast<size_t>(length) : original);
    return statusError(operation, status);
}

}  // namespace

struct SrtpSession::Impl {
    Context inbound, outbound;
};

std::pair<std::unique_ptr<SrtpSession>, Error> SrtpSession::create(const dtls::SrtpKeys& keys, bool localIsClient) {
    if (Error err = initOnce()) return {nullptr, err};
    auto impl = std::make_unique<Impl>();
    // Each side sends with its own keys and receives with the peer's: a client protects with
    // clientKey and unprotects with serverKey.
    const auto& localKey = localIsClient ? keys.clientKey : keys.serverKey;
    const auto& localSalt = localIsClient ? keys.clientSalt : keys.serverSalt;
    const auto& remoteKey = localIsClient ? keys.serverKey : keys.clientKey;
    const auto& remoteSalt = localIsClient ? keys.serverSalt : keys.clientSalt;
    if (Error err = createContext(impl->outbound, keys, localKey, localSalt, ssrc_any_outbound)) return {nullptr, err};
    if (Error err = createContext(impl->inbound, keys, remoteKey, remoteSalt, ssrc_any_inbound)) return {nullptr, err};
    // The constructor is private, which rules out std::make_unique here.
    return {std::unique_ptr<SrtpSession>(new SrtpSession(std::move(impl))), Error()};
}

SrtpSession::SrtpSession(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SrtpSession::~SrtpSession() = default;

Error SrtpSession::unprotectRtp(std::vector<uint8_t>& packet) {
    return apply(srtp_unprotect, impl_->inbound.session, packet, 0, kRtpFixedHeaderSize, "unprotect RTP");
}

Error SrtpSession::unprotectRtcp(std::vector<uint8_t>& packet) {
    // The smallest SRTCP packet accepted is 8 + 4 = 12 octets, the fixed header and the index. No
    // extra room is needed, as the packet can only shrink.
    return apply(srtp_unprotect_rtcp, impl_->inbound.session, packet, 0, kRtcpFixedHeader + kSrtcpIndex,
                 "unprotect RTCP");
}

Error SrtpSession::protectRtp(std::vector<uint8_t>& packet) {
    return apply(srtp_protect, impl_->outbound.session, packet, SRTP_MAX_TRAILER_LEN, kRtpFixedHeaderSize,
                 "protect RTP");
}

Error SrtpSession::protectRtcp(std::vector<uint8_t>& packet) {
    // SRTCP appends its four-octet index besides the tag, hence the larger room than for RTP.
    return apply(srtp_protect_rtcp, impl_->outbound.session, packet, SRTP_MAX_TRAILER_LEN + kSrtcpIndex,
                 kRtcpFixedHeader, "protect RTCP");
}

}  // namespace rtc::media
