/*
 * Runs a client and a server transport against each other in memory, with no sockets: what one
 * queues for sending is passed to the other as a call. Peer collects a transport's datagrams and
 * events after each call, and the DtlsPair fixture owns two of them, each told the other's
 * certificate fingerprint, and carries their outboxes back and forth. Tests that wait for a
 * retransmission sleep in real time, because OpenSSL keeps its own clock; the others leave the
 * fixture's `now` alone. The cases cover key export, closing, wrong fingerprints, lost datagrams,
 * backoff and garbage input.
 */
#include "dtls/transport.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <thread>

namespace rtc::dtls {
namespace {

using std::chrono::milliseconds;

// Each call takes the transport's output after it, as a shell would.
struct Peer {
    // ASSERT macros return from the function, which a constructor does not allow, so a failed
    // context is only recorded here and the constructor goes on.
    Peer(Role role, std::shared_ptr<Certificate> local, std::vector<Fingerprint> remote) {
        auto [context, err] = Context::create(std::move(local));
        EXPECT_FALSE(err) << err.text();
        transport = std::make_unique<Transport>(std::move(context), role, std::move(remote));
    }
    void start(TimePoint now) {
        transport->start(now);
        takeOutput();
    }
    void handleDatagram(std::span<const uint8_t> d, TimePoint now) {
        transport->handleDatagram(d, now);
        takeOutput();
    }
    void handleTimeout(TimePoint now) {
        transport->handleTimeout(now);
        takeOutput();
    }
    Error send(std::span<const uint8_t> data) {
        Error err = transport->send(data);
        takeOutput();
        return err;
    }
    void close() {
        transport->close();
        takeOutput();
    }
    // Appends to what is already there, so datagrams keep their order over several calls until a
    // test delivers or clears them. Connected and Closed are counted, which lets a test insist on
    // exactly one.
    void takeOutput() {
        for (auto& d : transport->takeDatagrams()) outbox.push_back(std::move(d));
        for (auto& e : transport->takeEvents()) {
            switch (e.kind) {
            case TransportEvent::Kind::Connected:
                ++connections;
                break;
            case TransportEvent::Kind::ApplicationData:
                received.emplace_back(e.data.begin(), e.data.end());
                break;
            case TransportEvent::Kind::Failed:
                failures.push_back(e.error.text());
                break;
            case TransportEvent::Kind::Closed:
                ++closings;
                break;
            }
        }
    }
    std::unique_ptr<Transport> transport;
    // Datagrams sent but not yet delivered. Clearing it is how a test loses them.
    std::deque<std::vector<uint8_t>> outbox;
    int connections = 0, closings = 0;
    std::vector<std::string> failures;
    std::vector<std::string> received;
};

// The mismatch tests rely on two calls giving certificates with different fingerprints.
std::shared_ptr<Certificate> makeCertificate() {
    auto [certificate, err] = Certificate::generate();
    EXPECT_FALSE(err) << err.text();
    return certificate;
}

std::vector<uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

class DtlsPair : public ::testing::Test {
protected:
    // The fingerprints are crossed over: the client expects the server's certificate and the
    // server expects the client's.
    void SetUp() override { makePeers(fingerprint(serverCertificate), fingerprint(clientCertificate)); }

    static std::vector<Fingerprint> fingerprint(const std::shared_ptr<Certificate>& c) {
        return {{"sha-256", c->fingerprint()}};
    }
    // Replaces both peers, so a test that wants other expectations calls it before the handshake.
    // `now` and `sent` keep their values.
    void makePeers(std::vector<Fingerprint> clientExpects, std::vector<Fingerprint> serverExpects) {
        client = std::make_unique<Peer>(Role::Client, clientCertificate, std::move(clientExpects));
        server = std::make_unique<Peer>(Role::Server, serverCertificate, std::move(serverExpects));
    }

    // Carries datagrams both ways until both outboxes are empty; `lose` may drop any of them.
    void pump(const std::function<bool(const std::vector<uint8_t>&)>& lose = {}) {
        // The bound of 100 rounds ends the test if the two sides never stop answering each other.
        // A handshake of four datagrams needs two rounds, as each round carries one flight in each
        // direction.
        for (int rounds = 0; rounds < 100 && (!client->outbox.empty() || !server->outbox.empty()); ++rounds) {
            deliver(*client, *server, lose);
            deliver(*server, *client, lose);
        }
    }
    void deliver(Peer& from, Peer& to, const std::function<bool(const std::vector<uint8_t>&)>& lose) {
        // The batch is taken out first, so replies to it wait for the next deliver() call. A
        // moved-from deque has no specified content, hence the clear().
        auto datagrams = std::move(from.outbox);
        from.outbox.clear();
        for (const auto& d : datagrams) {
            // Counted before `lose` is asked, so lost datagrams count too, and inside the callback
            // `sent - 1` is the zero-based number of the datagram in hand.
            ++sent;
            if (!lose || !lose(d)) to.handleDatagram(d, now);
        }
    }
    // OpenSSL keeps the retransmission deadline on its own clock, so a lost datagram is
    // waited for in real time. Returns how long the handshake took, or stops waiting past
    // `limit`.
    Duration handshakeInRealTime(const std::function<bool(const std::vector<uint8_t>&)>& lose, Duration limit) {
        const TimePoint begin = now = Clock::now();
        // Only the client is started; the server's part begins when the ClientHello reaches it.
        client->start(now);
        pump(lose);
        while (!(client->connections && server->connections)) {
            auto a = client->transport->nextTimeout(), b = server->transport->nextTimeout();
            // With no deadline on either side nothing will be sent again, so waiting longer could
            // not complete the handshake.
            if (!a && !b) break;
            // A side without a deadline counts as infinitely late, so the minimum picks the other
            // side's.
            TimePoint due = std::min(a.value_or(TimePoint::max()), b.value_or(TimePoint::max()));
            // Gives up before sleeping, not after. With a limit of 500 ms and waits of 100, 200
            // and 400 ms, the deadlines at 100 and 300 ms are waited for and the one at 700 ms is
            // not. The time returned can then be under the limit although nothing connected, so
            // callers must check the connections too.
            if (due > begin + limit) break;
            std::this_thread::sleep_until(due);
            now = Clock::now();
            // Both sides are woken whichever was due, since a transport woken early sends nothing
            // and keeps waiting.
            client->handleTimeout(now);
            server->handleTimeout(now);
            pump(lose);
        }
        return Clock::now() - begin;
    }
    void handshake() {
        client->start(now);
        server->start(now);
        pump();
    }

    std::shared_ptr<Certificate> clientCertificate = makeCertificate();
    std::shared_ptr<Certificate> serverCertificate = makeCertificate();
    std::unique_ptr<Peer> client, server;
    TimePoint now{};
    int sent = 0;
};

TEST_F(DtlsPair, HandshakeGivesBothSidesTheSameSrtpKeysAndCarriesDataBothWays) {
    handshake();
    ASSERT_EQ(client->connections, 1);
    ASSERT_EQ(server->connections, 1);
    EXPECT_TRUE(client->failures.empty() && server->failures.empty());
    EXPECT_TRUE(client->transport->connected() && server->transport->connected());
    // A finished handshake leaves no retransmission pending, so the owner has no reason to wake
    // up.
    EXPECT_FALSE(client->transport->nextTimeout());
    EXPECT_FALSE(server->transport->nextTimeout());

    auto clientKeys = client->transport->srtpKeys(), serverKeys = server->transport->srtpKeys();
    ASSERT_TRUE(clientKeys && serverKeys);
    EXPECT_EQ(clientKeys->profile, SrtpProfile::AeadAes128Gcm);
    EXPECT_EQ(clientKeys->profile, serverKeys->profile);
    EXPECT_EQ(clientKeys->clientKey, serverKeys->clientKey);
    EXPECT_EQ(clientKeys->serverKey, serverKeys->serverKey);
    EXPECT_EQ(clientKeys->clientSalt, serverKeys->clientSalt);
    EXPECT_EQ(clientKeys->serverSalt, serverKeys->serverSalt);
    // AES-128-GCM takes a 16-byte key and a 12-byte salt. The AES-CM profile has a 14-byte salt,
    // so these sizes also catch exported material split for the wrong profile.
    EXPECT_EQ(clientKeys->clientKey.size(), 16u);
    EXPECT_EQ(clientKeys->serverSalt.size(), 12u);
    // Catches a split that hands out the same part for both directions, which the comparisons
    // between the two sides would not notice.
    EXPECT_NE(clientKeys->clientKey, clientKeys->serverKey);

    EXPECT_FALSE(client->send(bytes("to the server")));
    EXPECT_FALSE(server->send(bytes("to the client")));
    // Larger than the 1200 bytes that handshake datagrams keep to: application data is not
    // fragmented by DTLS and goes out whole.
    std::vector<uint8_t> large(1500, 7);
    EXPECT_FALSE(server->send(large));
    EXPECT_EQ(server->outbox.size(), 2u) << "one record per datagram, never split";
    pump();
    EXPECT_EQ(server->received, std::vector<std::string>{"to the server"});
    ASSERT_EQ(client->received.size(), 2u);
    EXPECT_EQ(client->received[0], "to the client");
    EXPECT_EQ(client->received[1], std::string(large.begin(), large.end()));
    EXPECT_EQ(client->connections, 1);
}

TEST_F(DtlsPair, CloseNotifyReachesThePeerOnce) {
    handshake();
    server->close();
    // Sending is refused at once, before the peer has even received the close_notify.
    EXPECT_EQ(server->send(bytes("late")).text(), "DTLS transport is closed");
    pump();
    EXPECT_EQ(client->closings, 1);
    EXPECT_TRUE(client->failures.empty());
    EXPECT_FALSE(client->transport->connected());
    // A second close() must queue nothing more. Closed reports the peer's close_notify only, so
    // the side that closed by itself counts none.
    server->close();
    pump();
    EXPECT_EQ(client->closings, 1);
    EXPECT_EQ(server->closings, 0);
}

TEST_F(DtlsPair, SendBeforeTheHandshakeFails) {
    // An Error converts to true when it holds a failure, so this expects send() to be refused.
    EXPECT_TRUE(client->send(bytes("early")));
    EXPECT_FALSE(client->transport->srtpKeys());
}

TEST_F(DtlsPair, HandshakeDatagramsFitTheMtu) {
    client->start(now);
    size_t largest = 0;
    // The loss callback serves as a tap here: it sees the datagrams of both directions and drops
    // none.
    pump([&](const std::vector<uint8_t>& d) {
        largest = std::max(largest, d.size());
        return false;
    });
    // Without a completed handshake the size check could pass on too few datagrams.
    EXPECT_EQ(client->connections, 1);
    EXPECT_LE(largest, 1200u);
}

TEST_F(DtlsPair, FingerprintsMatchWithoutRegardToCaseAndByAnyListedAlgorithm) {
    auto lower = [](std::string s) {
        // std::tolower is undefined for negative values, which a plain char can hold, hence the
        // cast to unsigned char.
        for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    // The first entry is as long as a real SHA-256 fingerprint, 64 hex digits and 31 colons, but
    // does not match, so the server has to go on to the second. Algorithm names and digits both
    // differ in case from the usual form.
    std::vector<Fingerprint> serverExpects = {
        {"sha-256", std::string(95, '0')},
        {"SHA-1", lower(certificateDigest(clientCertificate->x509(), EVP_sha1()))},
    };
    makePeers({{"SHA-256", lower(serverCertificate->fingerprint())}}, serverExpects);
    handshake();
    EXPECT_EQ(client->connections, 1);
    EXPECT_EQ(server->connections, 1);
}

struct Mismatch {
    const char* name;
    bool clientChecksWrong;  // otherwise the server holds the wrong fingerprint
    // The test uses only the first entry's algorithm and takes the value from a newly made
    // certificate. An empty list means that the side expects no fingerprint, which must fail as
    // well.
    std::vector<Fingerprint> wrong;
};

class DtlsMismatch : public DtlsPair, public ::testing::WithParamInterface<Mismatch> {};

TEST_P(DtlsMismatch, FailsOnTheCheckingSideAndNeverConnects) {
    const Mismatch& m = GetParam();
    auto other = makeCertificate();
    auto wrong = m.wrong.empty() ? m.wrong : std::vector<Fingerprint>{{m.wrong[0].algorithm, other->fingerprint()}};
    if (m.clientChecksWrong)
        makePeers(m.wrong.empty() ? m.wrong : wrong, fingerprint(clientCertificate));
    else
        makePeers(fingerprint(serverCertificate), m.wrong.empty() ? m.wrong : wrong);
    handshake();

    // The checker holds the wrong fingerprints. The other side holds the right ones and still must
    // not connect.
    Peer& checker = m.clientChecksWrong ? *client : *server;
    Peer& checked = m.clientChecksWrong ? *server : *client;
    ASSERT_EQ(checker.failures.size(), 1u);
    EXPECT_NE(checker.failures[0].find("fingerprint mismatch"), std::string::npos) << checker.failures[0];
    EXPECT_EQ(checker.connections, 0);
    EXPECT_FALSE(checker.transport->connected());
    EXPECT_FALSE(checker.transport->srtpKeys());
    // A transport that failed refuses data with the same error as one that was closed.
    EXPECT_EQ(checker.send(bytes("x")).text(), "DTLS transport is closed");
    // `now` never moves in handshake(), so this failure comes from the alert and not from a
    // timeout.
    ASSERT_EQ(checked.failures.size(), 1u) << "the checking side's alert reaches its peer";
    EXPECT_NE(checked.failures[0].find("alert bad certificate"), std::string::npos) << checked.failures[0];
    EXPECT_EQ(checked.connections, 0);
}

// The names become part of the test names, where gtest accepts only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Dtls, DtlsMismatch,
                         ::testing::Values(Mismatch{"ServerHoldsAnother", false, {{"sha-256", ""}}},
                                           Mismatch{"ClientHoldsAnother", true, {{"sha-256", ""}}},
                                           Mismatch{"ServerHoldsNone", false, {}},
                                           Mismatch{"ClientHoldsUnknownAlgorithm", true, {{"md5", ""}}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A DTLS record header takes 13 bytes and starts with the content type, 22 for handshake. Byte 13
// is then the handshake message type, 1 for ClientHello; the size check keeps that read inside the
// datagram.
bool isClientHello(const std::vector<uint8_t>& d) { return d.size() > 13 && d[0] == 22 && d[13] == 1; }

TEST_F(DtlsPair, AWakeUpEarlyByOpensslsClockSendsNothingAndWaitsAgain) {
    client->start(now);
    client->outbox.clear();
    auto due = client->transport->nextTimeout();
    ASSERT_TRUE(due);
    // Passing the deadline itself moves the caller's clock on while hardly any real time has gone
    // by.
    client->handleTimeout(*due);  // due by the caller's clock, not yet by OpenSSL's
    EXPECT_TRUE(client->outbox.empty());
    auto again = client->transport->nextTimeout();
    ASSERT_TRUE(again) << "the retransmission is still ahead";
    // A deadline that did not move past the time just passed in would make the owner wake up again
    // at once, in a busy loop.
    EXPECT_GT(*again, *due);
}

// The whole schedule in real time, about 10.5 s: OpenSSL times it on its own clock.
TEST_F(DtlsPair, RetransmitsWithBackoffUntilItGivesUpOnASilentPeer) {
    // The deadlines are slept on below, so they have to lie on the real clock.
    now = Clock::now();
    client->start(now);
    ASSERT_EQ(client->outbox.size(), 1u);
    client->outbox.clear();  // the ClientHello is lost, and so is every one sent again

    std::vector<Duration> waits;  // from each sending to the deadline armed with it
    ASSERT_TRUE(client->transport->nextTimeout());
    waits.push_back(*client->transport->nextTimeout() - now);
    int retransmissions = 0;
    while (auto due = client->transport->nextTimeout()) {
        // Turns endless retransmission into a failure instead of a test that hangs.
        ASSERT_LT(retransmissions, 20);
        std::this_thread::sleep_until(*due);
        now = Clock::now();
        client->handleTimeout(now);
        if (client->outbox.empty()) continue;  // early by OpenSSL's clock, or given up
        ASSERT_EQ(client->outbox.size(), 1u);
        EXPECT_TRUE(isClientHello(client->outbox.front()));
        client->outbox.clear();
        ++retransmissions;
        if (auto next = client->transport->nextTimeout()) waits.push_back(*next - now);
    }
    // The wait doubles from 100 ms and stops at 1000 ms, where 1600 would follow 800. The sum is
    // 1500 + 9 * 1000 = 10500 ms. There are 13 waits for 12 retransmissions because the first
    // ClientHello arms one too, and the handshake fails when the last one runs out.
    const std::vector<int> expectedMs = {100, 200, 400, 800, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000};
    ASSERT_EQ(waits.size(), expectedMs.size());
    using Milliseconds = std::chrono::duration<double, std::milli>;
    for (size_t i = 0; i < waits.size(); ++i)
        EXPECT_NEAR(Milliseconds(waits[i]).count(), expectedMs[i], 30) << "wait " << i;
    EXPECT_EQ(retransmissions, 12);
    ASSERT_EQ(client->failures.size(), 1u) << "a peer that never answers ends the handshake";
    EXPECT_NE(client->failures[0].find("timeout"), std::string::npos) << client->failures[0];
}

// The handshake's datagrams, both ways, in the order of sending.
struct Loss {
    const char* name;
    int datagram;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of Loss.
// Without it a failing case would be printed as raw bytes.
void PrintTo(const Loss& loss, std::ostream* out) { *out << loss.name; }

const Loss kLosses[] = {{"ClientHello", 0}, {"ServerHelloFlight", 1}, {"ClientCertificateFlight", 2},
                        {"ServerFinished", 3}};

TEST_F(DtlsPair, TheLossTableNamesEveryHandshakeDatagram) {
    handshake();
    ASSERT_EQ(client->connections, 1);
    // Fails when the handshake comes to take more or fewer datagrams, since the loss tests would
    // then miss some or aim at one that is never sent.
    EXPECT_EQ(sent, static_cast<int>(std::size(kLosses)));
}

class DtlsLoss : public DtlsPair, public ::testing::WithParamInterface<Loss> {};

TEST_P(DtlsLoss, HandshakeStillCompletesWellUnderASecond) {
    // Loses exactly one datagram: whatever is sent again gets a higher number and passes.
    auto lose = [&](const std::vector<uint8_t>&) { return sent - 1 == GetParam().datagram; };
    // When ServerFinished is lost the server is already done, so it has to answer the client's
    // repeated flight after its own handshake is over.
    Duration took = handshakeInRealTime(lose, milliseconds(500));
    EXPECT_EQ(client->connections, 1);
    EXPECT_EQ(server->connections, 1);
    EXPECT_LT(took, milliseconds(500)) << "the first retransmission is due after 100 ms";
    EXPECT_FALSE(server->send(bytes("after loss")));
    pump();
    EXPECT_EQ(client->received, std::vector<std::string>{"after loss"});
}

INSTANTIATE_TEST_SUITE_P(Dtls, DtlsLoss, ::testing::ValuesIn(kLosses),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DtlsPair, DropsGarbageBeforeDuringAndAfterTheHandshake) {
    // The fixed seed makes each run the same. The generator is shared by the calls of garbage(),
    // so each spray gets other random datagrams.
    std::mt19937 random(7);
    auto garbage = [&] {
        std::vector<std::vector<uint8_t>> list = {
            {},
            {22},
            {22, 0xfe, 0xfd, 0, 0},
            {23, 0xfe, 0xfd, 0, 1, 0, 0, 0, 0, 0, 9, 0xff, 0xff, 1, 2, 3},  // length beyond the datagram
            {22, 0xfe, 0xfd, 0, 0, 0, 0, 0, 0, 0, 40, 0, 4, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
            {0x80, 0x60, 1, 2},  // RTP, not DTLS
        };
        for (int i = 0; i < 20; ++i) {
            std::vector<uint8_t> d(random() % 300);
            for (auto& b : d) b = static_cast<uint8_t>(random());
            // Gives 20 + 0..43, so 20 to 63, the range of a DTLS content type. The garbage is thus
            // not recognisable by its first byte alone.
            if (!d.empty()) d[0] = static_cast<uint8_t>(20 + random() % 44);
            list.push_back(d);
        }
        return list;
    };
    auto spray = [&](Peer& peer) {
        for (const auto& d : garbage()) peer.handleDatagram(d, now);
    };
    // The server has neither been started nor seen a ClientHello yet.
    spray(*server);
    client->start(now);
    spray(*client);
    // Delivers the ClientHello only, so the next two sprays hit both sides in the middle of the
    // handshake.
    deliver(*client, *server, {});
    spray(*server);
    spray(*client);
    pump();
    ASSERT_EQ(client->connections, 1) << ::testing::PrintToString(client->failures);
    ASSERT_EQ(server->connections, 1) << ::testing::PrintToString(server->failures);
    server->outbox.clear();
    client->outbox.clear();
    spray(*server);
    spray(*client);
    EXPECT_TRUE(client->failures.empty() && server->failures.empty());
    // Garbage marked as application data must not come out as plaintext either.
    EXPECT_TRUE(client->received.empty() && server->received.empty());
    // Real data still passing shows that the garbage did not disturb the state of the connection.
    EXPECT_FALSE(client->send(bytes("still up")));
    pump();
    EXPECT_EQ(server->received, std::vector<std::string>{"still up"});
}

}  // namespace
}  // namespace rtc::dtls
