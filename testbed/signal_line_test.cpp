#include "testbed/signal_line.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "testbed/base64.hpp"
#include "testbed/json.hpp"

namespace testbed {
namespace {

using rtc::SdpType;

TEST(Base64, DecodeFailuresAndHandedOnBytes) {
    struct Case {
        std::string text;
        std::string bytes;
        const char* error;  // null: no failure
    } cases[] = {
        {"", "", nullptr},
        {"\n", "", nullptr},
        {"\r\n\r\n", "", nullptr},
        {"TWFu\n", "Man", nullptr},
        {"TW\r\nFu\n", "Man", nullptr},
        {"TWE=\n", "Ma", nullptr},
        {"TQ==\n", "M", nullptr},
        {"TR==", "M", nullptr},  // bits beyond the bytes are ignored
        {"TWFu*WFu", "Man", "illegal base64 data at input byte 4"},
        {"TWFuT=Fu", "Man", "illegal base64 data at input byte 5"},      // "=" as second character
        {"TWFu=", "Man", "illegal base64 data at input byte 4"},         // "=" as first character
        {"TWFuTQ=\n", "Man", "illegal base64 data at input byte 8"},     // text ends before the second "="
        {"TWFuTQ=x\n", "Man", "illegal base64 data at input byte 6"},    // one less than the stray character
        {"TWE= \n", "Ma", "illegal base64 data at input byte 4"},        // after a group ended by "="
        {"TWE=\nTWFu", "Ma", "illegal base64 data at input byte 5"},
        {"TWFuTW\n", "Man", "illegal base64 data at input byte 5"},      // ends inside a group
        {"TWFuT\r\n", "Man", "illegal base64 data at input byte 6"},
        {"offer = TWFu", "\xa1\xf7\xde", "illegal base64 data at input byte 5"},
        {"answer = TWFu", "j{0", "illegal base64 data at input byte 6"},
    };
    for (const auto& c : cases) {
        auto [bytes, err] = base64::decode(c.text);
        EXPECT_EQ(bytes, c.bytes) << c.text;
        if (c.error) {
            EXPECT_EQ(err.text(), c.error) << c.text;
        } else {
            EXPECT_FALSE(err) << c.text << ": " << err.text();
        }
    }
}

TEST(Json, WritesEveryEscape) {
    rtc::SessionDescription d{SdpType::Offer,
                              "\"\\\n\r\t\b\f\x01\x1f<>&/'\x7f\xe2\x80\xa8\xe2\x80\xa9\xc3\xa9\xff\xc3"};
    EXPECT_EQ(json::encodeSessionDescription(d),
              "{\"type\":\"offer\",\"sdp\":\"\\\"\\\\\\n\\r\\t\\u0008\\u000c\\u0001\\u001f\\u003c\\u003e\\u0026/'\x7f"
              "\\u2028\\u2029\xc3\xa9\\ufffd\\ufffd\"}");
    EXPECT_EQ(json::encodeSessionDescription({}), "{\"type\":\"unknown\",\"sdp\":\"\"}");
}

struct Decoded {
    rtc::SessionDescription d;
    rtc::Error err;
};

Decoded decode(std::string_view text) {
    Decoded out;
    out.err = json::decodeSessionDescription(text, out.d);
    return out;
}

TEST(Json, DecodingRules) {
    struct Case {
        std::string text;
        SdpType type;
        std::string sdp;
        bool fails;
    } cases[] = {
        {"{\"type\":\"offer\",\"sdp\":\"v=0\"}", SdpType::Offer, "v=0", false},
        {" {\n\"sdp\" : \"x\" ,\t\"type\":\"ANSWER\" } ", SdpType::Answer, "x", false},
        {"{\"Type\":\"PrAnswer\",\"SDP\":\"y\",\"other\":[1,{\"a\":null}]}", SdpType::Pranswer, "y", false},
        {"{\"type\":\"offer\",\"type\":\"rollback\"}", SdpType::Rollback, "", false},
        {"null", SdpType::Unknown, "", false},
        {"{}", SdpType::Unknown, "", false},
        {"[1]", SdpType::Unknown, "", true},
        {"\"offer\"", SdpType::Unknown, "", true},
        {"{\"type\":\"offer\"", SdpType::Unknown, "", true},       // not one JSON text
        {"{\"type\":\"offer\"} x", SdpType::Unknown, "", true},
        {"{\"sdp\":\"kept\",\"type\":\" offer\",\"sdp\":\"never\"}", SdpType::Unknown, "kept", true},
        {"{\"type\":\"unknown\",\"sdp\":\"z\"}", SdpType::Unknown, "", true},
        {"{\"type\":null,\"sdp\":\"z\"}", SdpType::Unknown, "", true},
        {"{\"type\":1}", SdpType::Unknown, "", true},
        {"{\"type\":\"offer\",\"sdp\":null}", SdpType::Offer, "", false},
        {"{\"sdp\":5,\"type\":\"offer\"}", SdpType::Offer, "", true},    // goes on after a wrong sdp
        {"{\"sdp\":\"\\u00e9\\ud800x\\udc00\\ud83d\\ude00\"}", SdpType::Unknown,
         "\xc3\xa9\xef\xbf\xbdx\xef\xbf\xbd\xf0\x9f\x98\x80", false},
        {"{\"sdp\":\"\xff\xc3\"}", SdpType::Unknown, "\xef\xbf\xbd\xef\xbf\xbd", false},
        {std::string(100000, '[') + std::string(100000, ']'), SdpType::Unknown, "", true},
    };
    for (const auto& c : cases) {
        auto r = decode(c.text);
        std::string shown = c.text.substr(0, 60);
        EXPECT_EQ(r.d.type, c.type) << shown;
        EXPECT_EQ(r.d.sdp, c.sdp) << shown;
        EXPECT_EQ(static_cast<bool>(r.err), c.fails) << shown << ": " << r.err.text();
    }
}

TEST(SignalLine, RoundTripRestoresTypeAndText) {
    std::string sdp = "v=0\r\no=- 1 2 IN IP4 0.0.0.0\r\na=x:<>&\"\\\t\b\xe2\x80\xa8\xc3\xa9\r\n";
    for (SdpType type : {SdpType::Offer, SdpType::Answer, SdpType::Pranswer, SdpType::Rollback}) {
        std::string line = base64::encode(json::encodeSessionDescription({type, sdp})) + "\n";
        auto decoded = decodeSignalLine(line);
        EXPECT_FALSE(decoded.base64Error);
        EXPECT_FALSE(decoded.jsonError);
        EXPECT_EQ(decoded.description.type, type);
        EXPECT_EQ(decoded.description.sdp, sdp);
        auto crlf = decodeSignalLine(line.substr(0, line.size() - 1) + "\r\n");
        EXPECT_EQ(crlf.description.sdp, sdp);
        EXPECT_FALSE(crlf.base64Error);
    }
}

TEST(SignalLine, EdgeCasesOfReading) {
    std::string text = base64::encode(json::encodeSessionDescription({SdpType::Answer, "v=0\r\n"}));

    auto fresh = decodeSignalLine(base64::encode(json::encodeSessionDescription({})) + "\n");
    EXPECT_EQ(fresh.description.type, SdpType::Unknown);
    EXPECT_TRUE(fresh.jsonError);

    auto empty = decodeSignalLine("\n");
    EXPECT_FALSE(empty.base64Error);
    EXPECT_TRUE(empty.bytes.empty());
    EXPECT_TRUE(empty.jsonError);

    auto blank = decodeSignalLine(text + " \n");
    EXPECT_EQ(blank.base64Error.text(), "illegal base64 data at input byte " + std::to_string(text.size()));
    EXPECT_FALSE(blank.jsonError);
    EXPECT_EQ(blank.description.sdp, "v=0\r\n");

    auto prefixed = decodeSignalLine("offer = " + text + "\n");
    EXPECT_EQ(prefixed.base64Error.text(), "illegal base64 data at input byte 5");
    EXPECT_TRUE(prefixed.jsonError);
    EXPECT_TRUE(prefixed.description.sdp.empty());

    auto six = decodeSignalLine("abcdef\n");
    EXPECT_EQ(six.base64Error.text(), "illegal base64 data at input byte 5");
}

// A pipe that holds `input` and then ends.
int pipeWith(const std::string& input, bool close) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    std::thread([fd = fds[1], input, close] {
        size_t done = 0;
        while (done < input.size()) {
            ssize_t n = write(fd, input.data() + done, input.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        if (close) ::close(fd);
    }).detach();
    return fds[0];
}

TEST(LineReader, ReadsUpToTheFirstLineFeed) {
    std::string longLine(3 * 4096 + 17, 'A');
    int fd = pipeWith(longLine + "\nnever read\n", true);
    Line line = readLine(fd);
    EXPECT_FALSE(line.error);
    EXPECT_EQ(line.text, longLine + "\n");
    close(fd);

    fd = pipeWith("", true);
    line = readLine(fd);
    EXPECT_EQ(line.error.text(), "EOF");
    EXPECT_TRUE(line.text.empty());
    close(fd);

    fd = pipeWith("no newline", true);
    line = readLine(fd);
    EXPECT_EQ(line.error.text(), "EOF");
    EXPECT_EQ(line.text, "no newline");
    close(fd);

    line = readLine(-1);
    EXPECT_EQ(line.error.text().rfind("read /dev/stdin: ", 0), 0u) << line.error.text();
}

}  // namespace
}  // namespace testbed
