/*
 * Drives MdnsResolver with hand-built packets and made-up times, so the tests need neither a
 * socket nor waiting. put16 and wireName encode DNS data separately from the resolver's own
 * encoder, and Response puts them together into packets. The tests compare queries byte for byte,
 * look at what handleDatagram returns, and use nextTimeout to see whether a name is still pending.
 */
#include "ice/mdns.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace rtc::ice {
namespace {

using namespace std::chrono_literals;

const TimePoint kStart = TimePoint{} + 1000s;
constexpr const char* kName = "1f4e6d2a-93b1-4c7e-8a55-0e9d3c2b1a77.local";

void put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

// Writes each label behind its length and ends with a zero byte: "other.local" becomes 5 other 5
// local 0. Label lengths are not checked, so callers pass names that fit.
std::vector<uint8_t> wireName(std::string_view name) {
    std::vector<uint8_t> out;
    size_t start = 0;
    while (start < name.size()) {
        size_t dot = name.find('.', start);
        if (dot == std::string_view::npos) dot = name.size();
        out.push_back(static_cast<uint8_t>(dot - start));
        out.insert(out.end(), name.begin() + static_cast<long>(start), name.begin() + static_cast<long>(dot));
        start = dot + 1;
    }
    out.push_back(0);
    return out;
}

// A response as an answering host sends it: flags 0x8400, no questions.
struct Response {
    std::vector<uint8_t> bytes = std::vector<uint8_t>{0, 0, 0x84, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // Only appends, so questions have to be added before the first record, as they come first on
    // the wire.
    Response& question(std::string_view name) {
        auto n = wireName(name);
        bytes.insert(bytes.end(), n.begin(), n.end());
        put16(bytes, 1);
        put16(bytes, 1);
        // The low byte of the question count, enough for up to 255 questions.
        ++bytes[5];
        return *this;
    }
    // Takes the name as raw bytes so that tests can pass pointers and broken names. The default
    // class 0x8001 is IN with the cache-flush bit set, which the resolver has to mask off.
    Response& record(std::vector<uint8_t> name, uint16_t type, std::vector<uint8_t> rdata, uint16_t cls = 0x8001,
                     uint32_t ttl = 120) {
        bytes.insert(bytes.end(), name.begin(), name.end());
        put16(bytes, type);
        put16(bytes, cls);
        put16(bytes, static_cast<uint16_t>(ttl >> 16));
        put16(bytes, static_cast<uint16_t>(ttl));
        put16(bytes, static_cast<uint16_t>(rdata.size()));
        bytes.insert(bytes.end(), rdata.begin(), rdata.end());
        ++bytes[7];
        return *this;
    }
};

TEST(MdnsResolver, QueryAsksForBothFamiliesAndRepeatsEverySecond) {
    MdnsResolver r;
    EXPECT_FALSE(r.nextTimeout());
    r.resolve(kName, kStart);
    auto queries = r.takeQueries();
    ASSERT_EQ(queries.size(), 1u);
    std::vector<uint8_t> expected{0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0};
    auto name = wireName(kName);
    expected.insert(expected.end(), name.begin(), name.end());
    // Type 1 and class 1 end the first question. The second is a pointer to offset 12, where the
    // first name starts, then type 28 and class 1.
    expected.insert(expected.end(), {0, 1, 0, 1, 0xC0, 0x0C, 0, 28, 0, 1});
    EXPECT_EQ(queries[0], expected);

    EXPECT_EQ(r.nextTimeout(), kStart + 1s);
    // One millisecond early, so nothing may be queued yet.
    r.handleTimeout(kStart + 999ms);
    EXPECT_TRUE(r.takeQueries().empty());
    for (int second = 1; second <= 3; ++second) {
        r.handleTimeout(kStart + std::chrono::seconds(second));
        // The whole list is compared, which also proves that each second adds exactly one packet.
        EXPECT_EQ(r.takeQueries(), std::vector<std::vector<uint8_t>>{expected});
        EXPECT_EQ(r.nextTimeout(), kStart + std::chrono::seconds(second + 1));
    }
    r.resolve(kName, kStart + 3500ms);  // already being asked for
    EXPECT_TRUE(r.takeQueries().empty());

    Response answer;
    answer.record(wireName(kName), 1, {10, 99, 3, 2});
    r.handleDatagram(answer.bytes);
    // The answer removed the only pending name, so there is nothing left to wait for.
    EXPECT_FALSE(r.nextTimeout());
    r.handleTimeout(kStart + 10s);
    EXPECT_TRUE(r.takeQueries().empty());
}

TEST(MdnsResolver, ResolvesFromAnswersWithCompressionAndAnyCase) {
    MdnsResolver r;
    r.resolve(kName, kStart);
    r.resolve("other.local", kStart);
    r.resolve("never.local", kStart);

    Response answer;
    std::string upper = kName;
    // toupper is undefined for negative values other than EOF, hence the cast to unsigned char.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    answer.question(upper);
    // The A record's name points at the question's; the AAAA record's ends in a pointer to ".local".
    answer.record({0xC0, 0x0C}, 1, {10, 99, 3, 2});
    // 12 header bytes, one length byte and the 36 characters of the first label put the length
    // byte of "local" at offset 49.
    const uint8_t localAt = static_cast<uint8_t>(12 + 1 + 36);
    answer.record({5, 'o', 't', 'h', 'e', 'r', 0xC0, localAt}, 28,
                  {0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
    answer.record(wireName("unasked.local"), 1, {10, 0, 0, 1});

    auto resolved = r.handleDatagram(answer.bytes);
    ASSERT_EQ(resolved.size(), 2u);
    // The packet carried the name in upper case; the result must have the spelling given to
    // resolve.
    EXPECT_EQ(resolved[0].first, kName);
    EXPECT_EQ(resolved[0].second.ip(), "10.99.3.2");
    EXPECT_EQ(resolved[1].first, "other.local");
    EXPECT_EQ(resolved[1].second.ip(), "fd00::1");
    EXPECT_TRUE(r.handleDatagram(answer.bytes).empty()) << "only newly resolved names";
    EXPECT_EQ(r.nextTimeout(), kStart + 1s) << "never.local is still being asked for";
}

// One resolver serves all four packets, and the name stays pending only if each is ignored.
TEST(MdnsResolver, IgnoresQueriesGoodbyesAndOtherClasses) {
    MdnsResolver r;
    r.resolve(kName, kStart);
    Response query;
    query.bytes[2] = 0;  // QR clear: somebody's query with a known answer
    query.record(wireName(kName), 1, {10, 99, 3, 2});
    EXPECT_TRUE(r.handleDatagram(query.bytes).empty());
    Response goodbye;
    goodbye.record(wireName(kName), 1, {10, 99, 3, 2}, 0x8001, 0);
    EXPECT_TRUE(r.handleDatagram(goodbye.bytes).empty());
    Response chaos;
    chaos.record(wireName(kName), 1, {10, 99, 3, 2}, 3);
    EXPECT_TRUE(r.handleDatagram(chaos.bytes).empty());
    // Five bytes of data do not fit an A record, which needs exactly four.
    Response wrongLength;
    wrongLength.record(wireName(kName), 1, {10, 99, 3, 2, 0});
    EXPECT_TRUE(r.handleDatagram(wrongLength.bytes).empty());
}

TEST(MdnsResolver, MalformedPacketsResolveNothing) {
    MdnsResolver r;
    r.resolve(kName, kStart);
    auto withRecordName = [](std::vector<uint8_t> name) {
        Response resp;
        resp.record(std::move(name), 1, {10, 99, 3, 2});
        return resp.bytes;
    };
    auto truncated = withRecordName(wireName(kName));
    // The record still announces four bytes of data, but only three are left.
    truncated.pop_back();
    std::vector<uint8_t> manyLabels;
    // Each label is legal by itself; five of them need 5 * 64 + 1 = 321 bytes, over the limit of
    // 255.
    for (int i = 0; i < 5; ++i) {
        manyLabels.push_back(63);
        manyLabels.insert(manyLabels.end(), 63, 'a');
    }
    manyLabels.push_back(0);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    // Record names start at offset 12, right after the header. So a pointer to 12 refers to
    // itself, and in the ring 12 leads to 14 and 14 back to 12. The label of length 40 runs beyond
    // the end of its short packet.
    const Case cases[] = {
        {"empty", {}},
        {"short header", {0, 0, 0x84, 0, 0, 0, 0, 1}},
        {"records counted but absent", {0, 0, 0x84, 0, 0, 0, 0, 1, 0, 0, 0, 0}},
        {"questions counted but absent", {0, 0, 0x84, 0, 0, 5, 0, 0, 0, 0, 0, 0}},
        {"rdata cut short", truncated},
        {"pointer to itself", withRecordName({0xC0, 12})},
        {"pointers in a ring", withRecordName({0xC0, 14, 0xC0, 12})},
        {"pointer past the end", withRecordName({0xC0, 0xFF})},
        {"pointer cut short", {0, 0, 0x84, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0xC0}},
        {"extended label type", withRecordName({0x40, 'a', 0})},
        {"label past the end", withRecordName({40, 'a', 'b'})},
        {"name longer than 255", withRecordName(manyLabels)},
    };
    for (const Case& c : cases) EXPECT_TRUE(r.handleDatagram(c.bytes).empty()) << c.name;
    // None of the packets may have removed the name or moved its next query.
    EXPECT_EQ(r.nextTimeout(), kStart + 1s);
}

TEST(MdnsResolver, UnaskableNamesSendNothing) {
    MdnsResolver r;
    // An empty name, an empty label in the middle, and a label of 64 bytes, one more than allowed.
    // None may be queued or left pending, or it would be retried forever.
    for (std::string name : {std::string(""), std::string("a..local"), std::string(64, 'x') + ".local"})
        r.resolve(name, kStart);
    EXPECT_TRUE(r.takeQueries().empty());
    EXPECT_FALSE(r.nextTimeout());
}

}  // namespace
}  // namespace rtc::ice
