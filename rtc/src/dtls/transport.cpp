/*
 * Runs one DTLS session over OpenSSL without a socket of its own. Received datagrams enter through
 * handleDatagram(), a custom BIO passes them to OpenSSL and collects what it writes, and results
 * queue up as events. After each call that drives the session, the caller collects takeDatagrams()
 * and takeEvents() and sets its timer from nextTimeout(). Once the session has failed or closed,
 * `finished` stops further processing, but what is already queued can still be taken.
 */
#include "dtls/transport.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <utility>

#include "dtls/openssl_errors.hpp"
#include "dtls/record_check.hpp"
#include "log/log.hpp"
#include "text/tokens.hpp"

namespace rtc::dtls {
namespace {

const log::Logger log{"dtls"};

constexpr long kMtu = 1200;
constexpr auto kFirstRetransmission = std::chrono::milliseconds(100);
constexpr auto kLongestRetransmission = std::chrono::seconds(1);
// The largest plaintext of one DTLS record, 2^14 bytes. It sizes the read buffer and limits
// send().
constexpr size_t kMaxRecord = 16384;

using text::asciiLower;
using text::equalsIgnoringCase;

// Null means the algorithm is not supported; acceptsPeer() then skips that fingerprint.
const EVP_MD* digestNamed(std::string_view algorithm) {
    if (equalsIgnoringCase(algorithm, "sha-1")) return EVP_sha1();
    if (equalsIgnoringCase(algorithm, "sha-224")) return EVP_sha224();
    if (equalsIgnoringCase(algorithm, "sha-256")) return EVP_sha256();
    if (equalsIgnoringCase(algorithm, "sha-384")) return EVP_sha384();
    if (equalsIgnoringCase(algorithm, "sha-512")) return EVP_sha512();
    return nullptr;
}

}  // namespace

// The BIO and the SSL object both hold a raw pointer to this object, so it must stay at one
// address for as long as they live.
struct Transport::Impl {
    Impl(std::shared_ptr<Context> local, Role role, std::vector<Fingerprint> remote)
        : context(std::move(local)), role(role), remoteFingerprints(std::move(remote)) {}

    ~Impl() {
        // Also runs after a failed setUp(), when ssl may be null; SSL_free accepts that.
        SSL_free(ssl);  // frees the BIO too
    }

    Error setUp();
    void advanceHandshake();
    void readApplicationData();
    void fail(std::string text);
    void tell(TransportEvent::Kind kind, std::vector<uint8_t> data = {}, Error error = {});
    void scheduleRetransmission(TimePoint now);
    bool acceptsPeer(X509* peer);

    static BIO_METHOD* datagramMethod();
    static int bioWrite(BIO* bio, const char* data, int size);
    static int bioRead(BIO* bio, char* data, int size);
    static long bioControl(BIO* bio, int command, long number, void* pointer);
    static int verifyPeer(int preverified, X509_STORE_CTX* store);
    static unsigned int timerPeriod(SSL* ssl, unsigned int previousUs);

    std::shared_ptr<Context> context;
    Role role;
    std::vector<Fingerprint> remoteFingerprints;

    SSL* ssl = nullptr;

    // A view of the caller's bytes, not a copy: it is valid only during handleDatagram(), which
    // clears it before returning.
    std::span<const uint8_t> incoming;  // the datagram OpenSSL reads next, if any
    std::vector<std::vector<uint8_t>> outgoing;
    std::vector<TransportEvent> events;
    std::vector<uint8_t> plaintext = std::vector<uint8_t>(kMaxRecord);

    std::optional<TimePoint> retransmitAt;  // OpenSSL's deadline on the caller's clock

    bool handshakeDone = false;
    bool finished = false;  // failed or closed: nothing more goes in or out
    // Written by acceptsPeer() in the middle of a handshake, so that advanceHandshake() can report
    // the mismatch instead of OpenSSL's general text.
    std::string verifyFailure;
    Error setUpFailure;  // reported by start(), as a transport that never started fails
};

BIO_METHOD* Transport::Impl::datagramMethod() {
    // Built once, on first use, and kept for the life of the process; C++ lets only one of several
    // concurrent first calls build it.
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "datagram");
        BIO_meth_set_write(m, bioWrite);
        BIO_meth_set_read(m, bioRead);
        BIO_meth_set_ctrl(m, bioControl);
        BIO_meth_set_create(m, [](BIO* bio) {
            // OpenSSL refuses to read or write through a BIO that is not marked as initialised.
            BIO_set_init(bio, 1);
            return 1;
        });
        return m;
    }();
    return method;
}

// Each write is one datagram: a memory BIO would merge them.
int Transport::Impl::bioWrite(BIO* bio, const char* data, int size) {
    auto* self = static_cast<Impl*>(BIO_get_data(bio));
    if (size < 0) return -1;
    auto bytes = reinterpret_cast<const uint8_t*>(data);
    // Copied, because OpenSSL's buffer is only good for the length of this call.
    self->outgoing.emplace_back(bytes, bytes + size);
    return size;
}

int Transport::Impl::bioRead(BIO* bio, char* data, int size) {
    auto* self = static_cast<Impl*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    if (self->incoming.empty()) {
        // The retry flag makes SSL_get_error report SSL_ERROR_WANT_READ; a bare -1 would count as
        // a fatal error and end the session.
        BIO_set_retry_read(bio);
        return -1;
    }
    // A datagram longer than OpenSSL's buffer is cut short and then fails to parse.
    size_t count = std::min(self->incoming.size(), static_cast<size_t>(std::max(size, 0)));
    std::copy_n(self->incoming.data(), count, data);
    // The datagram is used up even when cut short, so the next read finds nothing and asks for a
    // retry.
    self->incoming = {};
    return static_cast<int>(count);
}

long Transport::Impl::bioControl(BIO* bio, int command, long, void*) {
    auto* self = static_cast<Impl*>(BIO_get_data(bio));
    switch (command) {
    case BIO_CTRL_FLUSH:
        // Writes are queued already, so there is nothing to flush, but OpenSSL takes a result of 0
        // as a failure to send.
        return 1;
    case BIO_CTRL_PENDING:
        return static_cast<long>(self->incoming.size());
    default:
        return 0;  // no MTU queries, no peer address: the shell owns the socket
    }
}

// OpenSSL asks with 0 when a flight goes out and with the last period when it has to
// send that flight again.
unsigned int Transport::Impl::timerPeriod(SSL*, unsigned int previousUs) {
    using std::chrono::microseconds;
    // Successive periods are 100, 200, 400 and 800 ms, then 1 s from there on, since doubling 800
    // ms gives 1600 ms, which is over the limit.
    microseconds period = previousUs == 0 ? kFirstRetransmission
                                          : std::min<microseconds>(2 * microseconds(previousUs), kLongestRetransmission);
    return static_cast<unsigned int>(period.count());
}

// Replaces OpenSSL's own verdict, which would reject a self-signed certificate.
// X509_STORE_CTX_get0_cert gives the peer's own certificate at whatever chain depth the callback
// runs, so repeated calls judge the same one.
int Transport::Impl::verifyPeer(int, X509_STORE_CTX* store) {
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* self = static_cast<Impl*>(SSL_get_app_data(ssl));
    X509* peer = X509_STORE_CTX_get0_cert(store);
    if (peer && self->acceptsPeer(peer)) return 1;
    X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
    return 0;
}

// The peer's certificate is self-signed: it is trusted only through the fingerprints of
// the remote description.
bool Transport::Impl::acceptsPeer(X509* peer) {
    std::string presented;
    for (const auto& fingerprint : remoteFingerprints) {
        const EVP_MD* algorithm = digestNamed(fingerprint.algorithm);
        if (!algorithm) continue;
        std::string digest = certificateDigest(peer, algorithm);
        // One match is enough. A digest that could not be computed is empty and must not equal an
        // empty fingerprint value.
        if (!digest.empty() && equalsIgnoringCase(digest, fingerprint.value)) return true;
        // Keeps the first digest that did not match, for the failure text.
        if (presented.empty()) presented = asciiLower(fingerprint.algorithm) + " " + digest;
    }
    verifyFailure = remoteFingerprints.empty()
                        ? "DTLS fingerprint mismatch: the remote description has no fingerprint"
                        : "DTLS fingerprint mismatch: peer certificate has " +
                              (presented.empty() ? std::string("no digest of a supported algorithm") : presented) +
                              ", remote description has " + remoteFingerprints.front().algorithm + " " +
                              remoteFingerprints.front().value;
    return false;
}

Error Transport::Impl::setUp() {
    ERR_clear_error();
    ssl = SSL_new(context->get());
    BIO* bio = BIO_new(datagramMethod());
    if (!ssl || !bio) {
        // BIO_free accepts null. An ssl that was made stays for the destructor to free.
        BIO_free(bio);
        return Error("DTLS session: " + takeOpensslFailure());
    }
    BIO_set_data(bio, this);
    // From here on ssl owns the BIO, which serves both directions.
    SSL_set_bio(ssl, bio, bio);
    SSL_set_app_data(ssl, this);
    // On the server side these flags request a client certificate and fail the handshake without
    // one, so both roles check their peer.
    SSL_set_verify(ssl, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, verifyPeer);
    // Needed because the context turns MTU queries off and bioControl() answers none. Handshake
    // messages are split to fit this size.
    SSL_set_mtu(ssl, kMtu);
    DTLS_set_timer_cb(ssl, timerPeriod);
    if (role == Role::Client)
        SSL_set_connect_state(ssl);
    else
        SSL_set_accept_state(ssl);
    return Error();
}

void Transport::Impl::fail(std::string text) {
    // Only the first failure is logged and told; later ones are dropped.
    if (finished) return;
    finished = true;
    log.warn("{}", text);
    tell(TransportEvent::Kind::Failed, {}, Error(std::move(text)));
}

void Transport::Impl::tell(TransportEvent::Kind kind, std::vector<uint8_t> data, Error error) {
    events.push_back({kind, std::move(data), std::move(error)});
}

void Transport::Impl::advanceHandshake() {
    ERR_clear_error();
    int result = SSL_do_handshake(ssl);
    if (result == 1) {
        handshakeDone = true;
        log.debug("handshake done as {}, peer certificate matches its fingerprint",
                  role == Role::Client ? "client" : "server");
        tell(TransportEvent::Kind::Connected);
        return;
    }
    int error = SSL_get_error(ssl, result);
    // The usual outcome while a handshake is under way: OpenSSL has queued what it could and waits
    // for the peer's next flight.
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return;
    std::string reason = takeOpensslFailure();
    fail(verifyFailure.empty() ? "DTLS handshake failed: " + reason : verifyFailure);
}

void Transport::Impl::readApplicationData() {
    // One datagram may hold several records, so reading goes on until OpenSSL wants more input;
    // two data records give two ApplicationData events.
    while (!finished) {
        ERR_clear_error();
        int result = SSL_read(ssl, plaintext.data(), static_cast<int>(plaintext.size()));
        if (result > 0) {
            tell(TransportEvent::Kind::ApplicationData,
                 std::vector<uint8_t>(plaintext.begin(), plaintext.begin() + result));
            continue;
        }
        int error = SSL_get_error(ssl, result);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return;
        if (error == SSL_ERROR_ZERO_RETURN) {
            // Set without answering the peer, and a later close() then does nothing.
            finished = true;
            log.debug("close_notify from the peer");
            tell(TransportEvent::Kind::Closed);
            return;
        }
        fail("DTLS session failed: " + takeOpensslFailure());
    }
}

// OpenSSL keeps the deadline on its own clock; the caller's timer learns it as the time left
// from `now`.
void Transport::Impl::scheduleRetransmission(TimePoint now) {
    struct timeval left;
    // DTLSv1_get_timeout returns 1 only while a retransmission timer runs. With 0 s and 250000 us
    // left, the deadline becomes `now` plus 250 ms.
    if (finished || DTLSv1_get_timeout(ssl, &left) != 1) {
        retransmitAt.reset();
        return;
    }
    retransmitAt = now + std::chrono::seconds(left.tv_sec) + std::chrono::microseconds(left.tv_usec);
}

Transport::Transport(std::shared_ptr<Context> local, Role role, std::vector<Fingerprint> remote)
    : impl_(std::make_unique<Impl>(std::move(local), role, std::move(remote))) {
    // A constructor returns no error, so the failure is kept for start() to tell as an event.
    if (Error err = impl_->setUp()) {
        impl_->finished = true;
        impl_->setUpFailure = err;
        log.error("{}", err.text());
    }
}

Transport::~Transport() = default;

void Transport::start(TimePoint now) {
    // The exchange clears the stored failure, so a second start() does not tell it again.
    if (Error err = std::exchange(impl_->setUpFailure, Error())) {
        impl_->tell(TransportEvent::Kind::Failed, {}, std::move(err));
        return;
    }
    if (impl_->finished || impl_->handshakeDone) return;
    impl_->advanceHandshake();
    impl_->scheduleRetransmission(now);
}

void Transport::handleDatagram(std::span<const uint8_t> datagram, TimePoint now) {
    if (impl_->finished || !wellFormedRecords(datagram)) return;
    impl_->incoming = datagram;
    if (!impl_->handshakeDone) impl_->advanceHandshake();
    // Not an else branch: the datagram that completes the handshake may also carry application
    // data.
    if (impl_->handshakeDone) impl_->readApplicationData();
    impl_->incoming = {};
    impl_->scheduleRetransmission(now);
}

// OpenSSL resends only once its own clock has reached its deadline; a wake-up that is early
// by that clock learns the time still left and waits again.
void Transport::handleTimeout(TimePoint now) {
    if (impl_->finished || !impl_->retransmitAt || now < *impl_->retransmitAt) return;
    ERR_clear_error();
    // Negative means failure; 0 means OpenSSL's timer has not yet expired, and the new deadline
    // below covers that case.
    if (DTLSv1_handle_timeout(impl_->ssl) < 0) impl_->fail("DTLS handshake failed: " + takeOpensslFailure());
    impl_->scheduleRetransmission(now);
}

std::optional<TimePoint> Transport::nextTimeout() const {
    return impl_->finished ? std::nullopt : impl_->retransmitAt;
}

// Leaves an empty list behind, so each datagram is handed over once, in the order it was written.
std::vector<std::vector<uint8_t>> Transport::takeDatagrams() { return std::exchange(impl_->outgoing, {}); }

std::vector<TransportEvent> Transport::takeEvents() { return std::exchange(impl_->events, {}); }

Error Transport::send(std::span<const uint8_t> data) {
    if (impl_->finished) return Error("DTLS transport is closed");
    if (!impl_->handshakeDone) return Error("DTLS handshake not done");
    if (data.empty() || data.size() > kMaxRecord) return Error("DTLS record size out of range");
    ERR_clear_error();
    int result = SSL_write(impl_->ssl, data.data(), static_cast<int>(data.size()));
    Error err;
    // A failed write is reported to this caller alone: it sets no `finished` and queues no event.
    if (result <= 0) err = Error("DTLS write failed: " + takeOpensslFailure());
    return err;
}

void Transport::close() {
    if (impl_->finished) return;
    // Closing from this side queues no Closed event.
    impl_->finished = true;
    if (!impl_->handshakeDone) return;
    ERR_clear_error();
    // Only queues the close_notify, so the caller still has to take and send it. The peer's own is
    // not awaited.
    SSL_shutdown(impl_->ssl);
}

bool Transport::connected() const { return impl_->handshakeDone && !impl_->finished; }

std::optional<SrtpKeys> Transport::srtpKeys() const {
    if (!impl_->handshakeDone) return std::nullopt;
    SRTP_PROTECTION_PROFILE* selected = SSL_get_selected_srtp_profile(impl_->ssl);
    if (!selected) return std::nullopt;
    SrtpKeys keys;
    size_t keySize = 16, saltSize = 0;
    switch (selected->id) {
    case SRTP_AES128_CM_SHA1_80:
        keys.profile = SrtpProfile::AesCm128HmacSha1_80;
        saltSize = 14;
        break;
    case SRTP_AEAD_AES_128_GCM:
        keys.profile = SrtpProfile::AeadAes128Gcm;
        saltSize = 12;
        break;
    default:
        return std::nullopt;
    }
    // One key and one salt per side: 2 * (16 + 14) = 60 bytes for AES-CM, 2 * (16 + 12) = 56 for
    // GCM.
    std::vector<uint8_t> material(2 * (keySize + saltSize));
    static const char label[] = "EXTRACTOR-dtls_srtp";
    // The label's length leaves out the terminating zero, which would otherwise change the derived
    // keys.
    if (SSL_export_keying_material(impl_->ssl, material.data(), material.size(), label, sizeof label - 1, nullptr, 0,
                                   0) != 1)
        return std::nullopt;
    auto at = [&](size_t offset, size_t size) {
        return std::vector<uint8_t>(material.begin() + offset, material.begin() + offset + size);
    };
    // DTLS-SRTP lays the material out as both keys, then both salts, client first. With 14-byte
    // salts the four parts start at 0, 16, 32 and 46.
    keys.clientKey = at(0, keySize);
    keys.serverKey = at(keySize, keySize);
    keys.clientSalt = at(2 * keySize, saltSize);
    keys.serverSalt = at(2 * keySize + saltSize, saltSize);
    return keys;
}

}  // namespace rtc::dtls
