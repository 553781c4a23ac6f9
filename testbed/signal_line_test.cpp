#include "testbed/signal_line.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <sstream>

#include "testbed/base64.hpp"
#include "testbed/json.hpp"
#include "testbed/stdout_capture.hpp"

namespace testbed {
namespace {

using rtc::SdpType;

// Binary mode keeps the file's line ends as they are, so the round trips compare exact bytes.
std::string realSdp() {
    std::ifstream file(TEST_DATA_DIR "/testbed/offer.sdp", std::ios::binary);
    std::stringstream sdp;
    sdp << file.rdbuf();
    return sdp.str();
}

std::string printed(std::string_view prefix, const rtc::SessionDescription& description) {
    return captureStdout([&] { writeSignalLine(prefix, description); });
}

// What the user copies: everything after the prefix and its blank.
std::string copiedText(std::string_view prefix, const rtc::SessionDescription& description) {
    // The 1 is for the blank; the line feed at the end stays in the result.
    return printed(prefix, description).substr(prefix.size() + 1);
}

// After a failed JSON step the description must look untouched, with no half-read type or text.
void expectFresh(const DecodedSignal& d) {
    EXPECT_EQ(d.description.type, SdpType::Unknown);
    EXPECT_EQ(d.description.sdp, "");
}

TEST(SignalLine, IsPrefixBlankBase64AndLineFeed) {
    const rtc::SessionDescription offer{SdpType::Offer, realSdp()};
    const std::string line = printed("offer =", offer);
    EXPECT_EQ(line, "offer = " + base64::encode(json::encodeSessionDescription(offer)) + "\n");
    EXPECT_EQ(line.find_first_of("\r"), std::string::npos);
    EXPECT_EQ(line.find('\n'), line.size() - 1);
}

TEST(SignalLine, RoundTripsWithLfOrCrLf) {
    // The second text mixes quotes, a backslash, control characters, markup characters and
    // non-ASCII letters, which the JSON step must give back byte for byte.
    const rtc::SessionDescription descriptions[] = {
        {SdpType::Offer, realSdp()},
        {SdpType::Answer, "v=0\r\n<>&\"\\\t\b\u2028\xc3\xa9\r\n"},
        {SdpType::Pranswer, "a"},
        {SdpType::Rollback, "ab"},
    };
    for (const auto& description : descriptions) {
        const std::string text = copiedText("answer =", description);
        // The second variant swaps the final line feed for CR LF, as a paste from another system
        // may bring.
        for (const std::string& line : {text, text.substr(0, text.size() - 1) + "\r\n"}) {
            const DecodedSignal d = decodeSignalLine(line);
            EXPECT_FALSE(d.base64Error) << d.base64Error.text();
            EXPECT_FALSE(d.jsonError) << d.jsonError.text();
            EXPECT_EQ(d.description.type, description.type);
            EXPECT_EQ(d.description.sdp, description.sdp);
        }
    }
}

TEST(SignalLine, FreshDescriptionIsWrittenAsUnknownAndRefusedOnReading) {
    const std::string text = copiedText("offer =", {});
    // Writing accepts the unknown type but reading refuses it, so only the JSON step fails here.
    EXPECT_EQ(base64::decode(text).first, R"({"type":"unknown","sdp":""})");
    const DecodedSignal d = decodeSignalLine(text);
    EXPECT_FALSE(d.base64Error);
    EXPECT_TRUE(d.jsonError);
    expectFresh(d);
}

TEST(SignalLine, PastedPrefixFailsAtTheBlankAfterItsFirstWord) {
    const rtc::SessionDescription offer{SdpType::Offer, realSdp()};
    // The blank is not a Base64 character, so the error's offset is the length of the word before
    // it: 5 for "offer", 6 for "answer".
    for (const auto& [prefix, position] : {std::pair{"offer =", 5}, std::pair{"answer =", 6}}) {
        const DecodedSignal d = decodeSignalLine(printed(prefix, offer));
        EXPECT_EQ(d.base64Error.text(), "illegal base64 data at input byte " + std::to_string(position));
        EXPECT_TRUE(d.jsonError);
        expectFresh(d);
    }
}

TEST(SignalLine, EmptyLineDecodesToNothing) {
    const DecodedSignal d = decodeSignalLine("\n");
    EXPECT_FALSE(d.base64Error);
    EXPECT_EQ(d.bytes, "");
    EXPECT_TRUE(d.jsonError);
    expectFresh(d);
}

TEST(SignalLine, BlankAfterTheBase64StillHandsOnTheWholeJson) {
    // Three SDP lengths, so the JSON's last group is full, or padded by one or two "=".
    for (const char* sdp : {"", "a", "ab"}) {
        // The JSON is 26, 27 or 28 bytes long here, which leaves 2, 0 or 1 bytes for the last
        // group.
        const rtc::SessionDescription answer{SdpType::Answer, sdp};
        std::string text = copiedText("answer =", answer);
        // Goes in before the line feed, so the blank ends up at index size - 2, the offset
        // expected below.
        text.insert(text.size() - 1, " ");
        const DecodedSignal d = decodeSignalLine(text);
        EXPECT_EQ(d.base64Error.text(), "illegal base64 data at input byte " + std::to_string(text.size() - 2));
        EXPECT_EQ(d.bytes, json::encodeSessionDescription(answer));
        EXPECT_FALSE(d.jsonError);
        EXPECT_EQ(d.description.type, SdpType::Answer);
        EXPECT_EQ(d.description.sdp, sdp);
    }
}

TEST(SignalLine, TextCutInsideAGroupFailsAtLengthMinusItsCharacters) {
    // With its line feed the text has 7 characters and the cut group holds 2, so the offset is 7 -
    // 2 = 5. The full group eyJ0 before it still yields its three bytes.
    const DecodedSignal d = decodeSignalLine("eyJ0eX\n");
    EXPECT_EQ(d.base64Error.text(), "illegal base64 data at input byte 5");
    EXPECT_EQ(d.bytes, "{\"t");
    EXPECT_TRUE(d.jsonError);
}

TEST(SignalLine, TypeIsReadInAnyCaseButWithABlankIsRefused) {
    struct Case {
        std::string json;
        std::optional<SdpType> type;  // none: refused
    };
    const Case cases[] = {
        {R"({"type":"ANSWER","sdp":"s"})", SdpType::Answer},
        {R"({"type":"aNsWeR","sdp":"s"})", SdpType::Answer},
        {R"({"type":"Answer","sdp":"s"})", SdpType::Answer},
        {R"({"type":"OFFER","sdp":"s"})", SdpType::Offer},
        {R"({"sdp":"s","Type":"answer","extra":[1]})", SdpType::Answer},
        // Unicode's lower case of the Kelvin sign is "k"; long s has no lower case but itself.
        {R"({"type":"ROLLBAC\u212a","sdp":"s"})", SdpType::Rollback},
        {"{\"type\":\"rollbac\xe2\x84\xaa\",\"sdp\":\"s\"}", SdpType::Rollback},
        {R"({"type":"an\u017fwer","sdp":"s"})", std::nullopt},
        {R"({"type":" answer","sdp":"s"})", std::nullopt},
        {R"({"type":"unknown","sdp":"s"})", std::nullopt},
    };
    for (const Case& c : cases) {
        const DecodedSignal d = decodeSignalLine(base64::encode(c.json) + "\n");
        if (c.type) {
            EXPECT_FALSE(d.jsonError) << c.json;
            EXPECT_EQ(d.description.type, *c.type) << c.json;
            EXPECT_EQ(d.description.sdp, "s") << c.json;
        } else {
            EXPECT_TRUE(d.jsonError) << c.json;
            expectFresh(d);
        }
    }
}

// Runs reading with standard input fed from a pipe holding input.
SignalRead readSignalLineOf(const std::string& input) {
    int ends[2];
    EXPECT_EQ(::pipe(ends), 0);
    // Everything is written before anything reads, so input must fit into the pipe's buffer. The
    // writing end is closed next, or input without a line feed would leave the reader waiting
    // instead of meeting the end.
    EXPECT_EQ(::write(ends[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    ::close(ends[1]);
    // Keeps the real standard input, which is put back after the read for the tests that follow.
    const int saved = ::dup(STDIN_FILENO);
    ::dup2(ends[0], STDIN_FILENO);
    ::close(ends[0]);
    SignalRead read = readSignalLine();
    ::dup2(saved, STDIN_FILENO);
    ::close(saved);
    return read;
}

TEST(ReadSignalLine, RunsAllThreeStepsOnStandardInput) {
    const rtc::SessionDescription offer{SdpType::Offer, realSdp()};
    const std::string text = copiedText("offer =", offer);

    // The second line would give a Base64 error if reading went past the first line feed.
    const SignalRead full = readSignalLineOf(text + "!!not base64, never decoded\n");
    EXPECT_FALSE(full.readError);
    EXPECT_FALSE(full.base64Error);
    EXPECT_FALSE(full.jsonError);
    EXPECT_EQ(full.description.type, SdpType::Offer);
    EXPECT_EQ(full.description.sdp, offer.sdp);

    // Without its line feed the line reports EOF, yet the text read so far is still decoded in
    // full.
    const SignalRead unended = readSignalLineOf(text.substr(0, text.size() - 1));
    EXPECT_EQ(unended.readError.text(), "EOF");
    EXPECT_FALSE(unended.base64Error);
    EXPECT_FALSE(unended.jsonError);
    EXPECT_EQ(unended.description.sdp, offer.sdp);

    // Empty text is valid Base64 but not valid JSON, so the last two steps differ.
    const SignalRead nothing = readSignalLineOf("");
    EXPECT_EQ(nothing.readError.text(), "EOF");
    EXPECT_FALSE(nothing.base64Error);
    EXPECT_TRUE(nothing.jsonError);
    EXPECT_EQ(nothing.description.type, SdpType::Unknown);
    EXPECT_EQ(nothing.description.sdp, "");
}

}  // namespace
}  // namespace testbed
