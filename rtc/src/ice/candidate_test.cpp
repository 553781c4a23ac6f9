/*
 * Checks the candidate parser and formatter against tables of literal texts. Accepted values are
 * parsed and written back, and one candidate is also examined field by field. Refused values are
 * compared with the complete error text, so rewording a message in the parser means changing the
 * expected string here as well.
 */
#include "ice/candidate.hpp"

#include <gtest/gtest.h>

namespace rtc::ice {
namespace {

using Extensions = std::vector<std::pair<std::string, std::string>>;

TEST(Candidate, ParsesAndFormatsTheForms) {
    struct Case {
        std::string text;
        std::string formatted;  // what formatCandidate writes back
    };
    // Besides plain round trips, the rows cover what formatting evens out: the prefix goes, "UDP"
    // and "TcP" become lower case, doubled and trailing spaces vanish, and raddr with rport moves
    // ahead of generation. The last row holds the largest accepted component, priority and port:
    // 256, 4294967295 and 65535.
    const Case cases[] = {
        {"1234 1 udp 2130706431 10.0.0.1 5000 typ host generation 0",
         "1234 1 udp 2130706431 10.0.0.1 5000 typ host generation 0"},
        {"candidate:1234 2 UDP 2130706430 10.0.0.1 5000 typ host",
         "1234 2 udp 2130706430 10.0.0.1 5000 typ host"},
        {"a+b/C 1 udp 1694498815 192.0.2.7 61000 typ srflx raddr 10.0.0.1 rport 5000 generation 0",
         "a+b/C 1 udp 1694498815 192.0.2.7 61000 typ srflx raddr 10.0.0.1 rport 5000 generation 0"},
        {"9 1 udp 16777215 198.51.100.1 3478 typ relay generation 0 raddr 0.0.0.0 rport 0 ufrag ab",
         "9 1 udp 16777215 198.51.100.1 3478 typ relay raddr 0.0.0.0 rport 0 generation 0 ufrag ab"},
        {"7 1 udp 1 fe80::1%eth0 9 typ prflx", "7 1 udp 1 fe80::1%eth0 9 typ prflx"},
        {"45880344 1 TcP 1518280447 10.78.0.1 9  typ host tcptype active ",
         "45880344 1 tcp 1518280447 10.78.0.1 9 typ host tcptype active"},
        {"1 256 udp 4294967295 x.local 65535 typ host", "1 256 udp 4294967295 x.local 65535 typ host"},
    };
    for (const auto& c : cases) {
        auto [candidate, err] = parseCandidate(c.text);
        // A refused text yields a default Candidate, so formatting it would only add a misleading
        // second failure; the assertion ends the test instead.
        ASSERT_FALSE(err) << c.text << ": " << err.text();
        EXPECT_EQ(formatCandidate(candidate), c.formatted);
    }
}

// Looks at the members one by one, since a round trip alone would not notice two fields swapped in
// both the parser and the formatter.
TEST(Candidate, FieldsOfAServerReflexiveCandidate) {
    auto [c, err] = parseCandidate(
        "candidate:842163049 1 udp 1677729535 2001:db8::5 50000 typ srflx raddr 10.0.0.2 rport 40000 "
        "generation 0 network-cost 999");
    ASSERT_FALSE(err) << err.text();
    EXPECT_EQ(c.foundation, "842163049");
    EXPECT_EQ(c.component, 1);
    EXPECT_EQ(c.transport, "udp");
    EXPECT_EQ(c.priority, 1677729535u);
    EXPECT_EQ(c.address, "2001:db8::5");
    EXPECT_EQ(c.port, 50000);
    EXPECT_EQ(c.type, CandidateType::ServerReflexive);
    EXPECT_EQ(c.relatedAddress, "10.0.0.2");
    EXPECT_EQ(c.relatedPort, 40000);
    // raddr and rport went into their own members and must not show up here; the rest keep the
    // order of the text.
    EXPECT_EQ(c.extensions, (Extensions{{"generation", "0"}, {"network-cost", "999"}}));
}

TEST(Candidate, MalformedOnesAreRefusedWithTheirFault) {
    struct Case {
        std::string text;
        std::string error;
    };
    // The numeric rows sit just outside the limits: a foundation of 33 characters against 32,
    // components 0 and 257, priority 4294967296 and port 65536. The bare prefix gives the same
    // message as the empty text because it is stripped before quoting. A missing "typ" and a
    // missing type name differ, as the keyword is the seventh positional field and the name is
    // read after it.
    const Case cases[] = {
        {"", "invalid candidate: missing foundation in ``"},
        {"candidate:", "invalid candidate: missing foundation in ``"},
        {"1 1 udp 1 10.0.0.1 5000", "invalid candidate: missing typ in `1 1 udp 1 10.0.0.1 5000`"},
        {"1 1 udp 1 10.0.0.1 5000 typ", "invalid candidate: missing type after `typ`"},
        {"1 1 udp 1 10.0.0.1 5000 typ bogus", "invalid candidate: unknown type `bogus`"},
        {"1 1 udp 1 10.0.0.1 5000 type host", "invalid candidate: expected `typ` in place of `type`"},
        {"123456789012345678901234567890123 1 udp 1 10.0.0.1 5000 typ host",
         "invalid candidate: bad foundation `123456789012345678901234567890123`"},
        {"f-1 1 udp 1 10.0.0.1 5000 typ host", "invalid candidate: bad foundation `f-1`"},
        {"1 0 udp 1 10.0.0.1 5000 typ host", "invalid candidate: bad component `0`"},
        {"1 257 udp 1 10.0.0.1 5000 typ host", "invalid candidate: bad component `257`"},
        {"1 x udp 1 10.0.0.1 5000 typ host", "invalid candidate: bad component `x`"},
        {"1 1 u/p 1 10.0.0.1 5000 typ host", "invalid candidate: bad transport `u/p`"},
        {"1 1 udp 4294967296 10.0.0.1 5000 typ host", "invalid candidate: bad priority `4294967296`"},
        {"1 1 udp -1 10.0.0.1 5000 typ host", "invalid candidate: bad priority `-1`"},
        {"1 1 udp 1 10.0.0.1 65536 typ host", "invalid candidate: bad port `65536`"},
        {"1 1 udp 1 10.0.0.1 +5 typ host", "invalid candidate: bad port `+5`"},
        {"1 1 udp 1 10.0.0.1/8 5000 typ host", "invalid candidate: bad address `10.0.0.1/8`"},
        {"1 1 udp 1 10.0.0.1 5000 typ srflx raddr", "invalid candidate: `raddr` has no value"},
        {"1 1 udp 1 10.0.0.1 5000 typ srflx raddr 1.2.3.4 rport 99999", "invalid candidate: bad rport `99999`"},
        {"1 1 udp 1 10.0.0.1 5000 typ host generation", "invalid candidate: `generation` has no value"},
    };
    for (const auto& c : cases) {
        auto [candidate, err] = parseCandidate(c.text);
        ASSERT_TRUE(err) << c.text;
        EXPECT_EQ(err.text(), c.error);
    }
}

// The parser matches type names through toString, so a changed spelling here also changes which
// texts are accepted.
TEST(Candidate, TypeNames) {
    EXPECT_EQ(toString(CandidateType::Host), "host");
    EXPECT_EQ(toString(CandidateType::ServerReflexive), "srflx");
    EXPECT_EQ(toString(CandidateType::PeerReflexive), "prflx");
    EXPECT_EQ(toString(CandidateType::Relay), "relay");
}

}  // namespace
}  // namespace rtc::ice
