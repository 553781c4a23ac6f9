/*
 * Pins down the JSON form of a session description in both directions. The encoding tests compare
 * whole strings; the decoding tests go through decode, which starts from a fresh description and
 * keeps the error beside it, so that they can check what had been taken in when decoding failed.
 * Syntax errors must leave nothing behind, a refused type stops at once, and a refused sdp is
 * reported only after the remaining members. The last test joins both directions.
 */
#include "testbed/json.hpp"

#include <gtest/gtest.h>

#include "testbed/json_cursor.hpp"

#include <fstream>
#include <sstream>

namespace testbed::json {
namespace {

using rtc::SdpType;

std::string encodedSdp(const std::string& sdp) {
    return encodeSessionDescription({SdpType::Offer, sdp});
}

TEST(JsonEncode, WritesTheMembersInOrderWithoutWhiteSpace) {
    EXPECT_EQ(encodeSessionDescription({SdpType::Answer, "v=0\r\n"}),
              R"({"type":"answer","sdp":"v=0\r\n"})");
    EXPECT_EQ(encodeSessionDescription({SdpType::Pranswer, ""}), R"({"type":"pranswer","sdp":""})");
    EXPECT_EQ(encodeSessionDescription({SdpType::Rollback, ""}), R"({"type":"rollback","sdp":""})");
    // A default description has a type outside the name table, which is written as "unknown".
    EXPECT_EQ(encodeSessionDescription({}), R"({"type":"unknown","sdp":""})");
}

TEST(JsonEncode, EscapesEachCharacterOfTheTable) {
    // Each pair holds raw sdp bytes and their expected escaped form. The string with the 0 byte
    // gets an explicit length of 6, because a plain literal would end at that byte.
    const std::pair<std::string, std::string> rows[] = {
        {"\"", R"(\")"},
        {"\\", R"(\\)"},
        {"\n", R"(\n)"},
        {"\r", R"(\r)"},
        {"\t", R"(\t)"},
        {std::string("\x00\x01\b\f\x0b\x1f", 6), R"(\u0000\u0001\u0008\u000c\u000b\u001f)"},
        {"<>&", R"(\u003c\u003e\u0026)"},
        {"\u2028\u2029", R"(\u2028\u2029)"},
        {"\xff", R"(\ufffd)"},
        {"a\xe2\x82z", R"(a\ufffd\ufffdz)"},       // cut-short sequence: one per byte
        {"\xed\xa0\x80", R"(\ufffd\ufffd\ufffd)"},  // an encoded surrogate
        {"\xc0\xaf", R"(\ufffd\ufffd)"},            // an overlong form
        {"\xf4\x90\x80\x80", R"(\ufffd\ufffd\ufffd\ufffd)"},  // above U+10FFFF
        {"/'\x7f ~", "/'\x7f ~"},
        {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\u2027", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\u2027"},
    };
    for (const auto& [sdp, escaped] : rows) {
        EXPECT_EQ(encodedSdp(sdp), R"({"type":"offer","sdp":")" + escaped + R"("})") << escaped;
    }
}

struct Decoded {
    rtc::SessionDescription description;
    rtc::Error error;
};

Decoded decode(std::string_view text) {
    Decoded d;
    d.error = decodeSessionDescription(text, d.description);
    return d;
}

void expectFresh(const Decoded& d, std::string_view text) {
    EXPECT_EQ(d.description.type, SdpType::Unknown) << text;
    EXPECT_EQ(d.description.sdp, "") << text;
}

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonDecode, InvalidTextDecodesNothing) {
    // Many of these hold a good sdp before the fault, so decoding in a single pass would leave "s"
    // behind. The last has the object and maxDepth arrays, one level more than allowed.
    const std::string texts[] = {
        "", " ", "{", R"({"sdp":"s","type":"offer")", R"({"sdp":"s","type":"offer"}})",
        R"({"sdp":"s"} x)", R"({"sdp":'s'})", R"({"sdp":"a\qb"})", R"({"sdp":"\u12"})",
        "{\"sdp\":\"tab\tinside\"}", R"({"sdp":"s","x":01})", R"({"sdp":"s","x":1.})",
        R"({"sdp":"s","x":-})", R"({"sdp":"s","x":1e})", R"({"sdp":"s","x":tru})", R"({"sdp":"s","x":[1,]})",
        R"({"sdp":"s",})", R"({"sdp" "s"})", R"({,})", R"({"sdp":"s","x":{"a"}})", "\x01{}",
        R"({"sdp":"s","x":)" + nested(Cursor::maxDepth) + "}",
    };
    for (const std::string& text : texts) {
        const Decoded d = decode(text);
        EXPECT_TRUE(d.error) << text;
        expectFresh(d, text);
    }
}

TEST(JsonDecode, NullIsNoFailureButOtherNonObjectsAre) {
    for (const std::string_view text : {"null", " \t\r\nnull\n"}) {
        const Decoded d = decode(text);
        EXPECT_FALSE(d.error) << text;
        expectFresh(d, text);
    }
    // These are valid JSON, so they pass the syntax check and are refused for their first byte; an
    // object inside an array is not searched.
    for (const std::string_view text : {R"("offer")", "1", "-0.5e+3", "true", "false", "[]", R"([{"type":"offer"}])"}) {
        const Decoded d = decode(text);
        EXPECT_TRUE(d.error) << text;
        expectFresh(d, text);
    }
}

TEST(JsonDecode, TakesMembersInAnyOrderCaseAndCompanyWithWhiteSpace) {
    struct Row {
        std::string text;
        SdpType type;
        std::string sdp;
    };
    // The rows cover names in other case or escaped, skipped members holding brackets in strings,
    // and repeated members, where the last string wins. The deep row is just within the limit: the
    // object and maxDepth - 1 arrays make maxDepth levels.
    const Row rows[] = {
        {R"({"sdp":"s","type":"answer"})", SdpType::Answer, "s"},
        {R"({"Type":"offer","SDP":"s"})", SdpType::Offer, "s"},
        {" {\n\t\"TYPE\" : \"pranswer\" ,\r\n \"sDp\" : \"s\" } ", SdpType::Pranswer, "s"},
        {R"({"\u0074ype":"rollback","\u017fdp":"s"})", SdpType::Rollback, "s"},
        {R"({"x":{"type":"offer","a":[1,{"b":null},"]"]},"type":"answer","n":-1.5e3,"sdp":"s","t":true})",
         SdpType::Answer, "s"},
        {R"({"sdp":"a","sdp":"b","type":"offer","type":"answer"})", SdpType::Answer, "b"},
        {R"({"type":"OFFER","sdp":"s"})", SdpType::Offer, "s"},
        {R"({"type":"AnSwEr"})", SdpType::Answer, ""},
        {R"({"type":"of\u0066er"})", SdpType::Offer, ""},
        {R"({"sdp":"a","sdp":null})", SdpType::Unknown, "a"},
        {R"({"deep":)" + nested(Cursor::maxDepth - 1) + R"(,"type":"offer"})", SdpType::Offer, ""},
        {"{}", SdpType::Unknown, ""},
    };
    for (const Row& row : rows) {
        const Decoded d = decode(row.text);
        EXPECT_FALSE(d.error) << row.text << ": " << d.error.text();
        EXPECT_EQ(d.description.type, row.type) << row.text;
        EXPECT_EQ(d.description.sdp, row.sdp) << row.text;
    }
}

TEST(JsonDecode, RefusedTypeEndsTheDecodingAtOnce) {
    const std::string values[] = {R"("unknown")", R"(" offer")", R"("offer ")", R"("")", R"("offerx")",
                                  "null", "1", "true", "false", "{}", R"(["offer"])"};
    for (const std::string& value : values) {
        // An sdp stands on either side of the type: keeping "s" rather than "t" shows that
        // decoding stopped in between.
        const std::string text = R"({"sdp":"s","type":)" + value + R"(,"sdp":"t"})";
        const Decoded d = decode(text);
        EXPECT_TRUE(d.error) << text;
        EXPECT_EQ(d.description.type, SdpType::Unknown) << text;
        EXPECT_EQ(d.description.sdp, "s") << text;
    }
    // The first type was already stored when the second was refused, and it stays.
    const Decoded earlier = decode(R"({"type":"offer","type":"bogus","sdp":"t"})");
    EXPECT_TRUE(earlier.error);
    EXPECT_EQ(earlier.description.type, SdpType::Offer);
    EXPECT_EQ(earlier.description.sdp, "");
}

TEST(JsonDecode, NonStringSdpFailsAfterAllMembers) {
    for (const std::string_view value : {"1", "true", "false", "{\"a\":1}", "[\"x\"]"}) {
        // The refused sdp sits between a good one and a type: "a" must survive, and the type must
        // still be taken.
        const std::string text = std::string(R"({"sdp":"a","sdp":)") + std::string(value) +
                                 R"(,"type":"answer"})";
        const Decoded d = decode(text);
        EXPECT_TRUE(d.error) << text;
        EXPECT_EQ(d.description.type, SdpType::Answer) << text;
        EXPECT_EQ(d.description.sdp, "a") << text;
    }
}

TEST(JsonDecode, ResolvesEscapesAndReplacesWhatIsNoCharacter) {
    // Here the first string is the content between the quotation marks. An unpaired surrogate
    // costs one U+FFFD and leaves the next escape intact, while a broken UTF-8 sequence costs one
    // for each byte.
    const std::pair<std::string, std::string> rows[] = {
        {R"(\"\\\/\b\f\n\r\t)", "\"\\/\b\f\n\r\t"},
        {R"(\u00e9\u20AC\ud83d\ude00\u0000)", std::string("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\x00", 10)},
        {R"(\ud83d)", "\ufffd"},
        {R"(\ude00)", "\ufffd"},
        {R"(\ud83dx)", "\ufffdx"},
        {R"(\ud83d\u0041)", "\ufffdA"},
        {R"(\ud83d\ud83d\ude00)", "\ufffd\xf0\x9f\x98\x80"},
        {"\xff", "\ufffd"},
        {"a\xe2\x82z", "a\ufffd\ufffdz"},
        {"\xed\xa0\x80", "\ufffd\ufffd\ufffd"},
        {"\xc3\xa9<&>'\x7f", "\xc3\xa9<&>'\x7f"},
    };
    for (const auto& [content, sdp] : rows) {
        const Decoded d = decode(R"({"sdp":")" + content + R"("})");
        EXPECT_FALSE(d.error) << content;
        EXPECT_EQ(d.description.sdp, sdp) << content;
    }
}

TEST(JsonDecode, HostileNestingIsRefusedWithoutExhaustingTheStack) {
    // Far more brackets than maxDepth: the scan stops at the 10001st.
    const std::string deep = std::string(1'000'000, '[');
    expectFresh(decode(deep), "a million brackets");
    EXPECT_TRUE(decode(deep).error);
    // This ends sooner than the arrays do: inside an object a name must come first, so the second
    // brace of the run is refused.
    EXPECT_TRUE(decode(R"({"x":)" + std::string(1'000'000, '{')).error);
}

TEST(JsonRoundTrip, GivesBackARealSdpAndEveryValidText) {
    // Binary mode keeps line ends as they are, and the check below fails if the file has lost its
    // CR LF pairs.
    std::ifstream file(TEST_DATA_DIR "/testbed/offer.sdp", std::ios::binary);
    ASSERT_TRUE(file);
    std::stringstream sdp;
    sdp << file.rdbuf();
    ASSERT_NE(sdp.str().find("\r\n"), std::string::npos);

    // Only valid UTF-8 comes back unchanged, so the second text mixes escaped characters with
    // whole sequences and no stray bytes.
    const std::string texts[] = {sdp.str(),
                                 "<>&\"\\\t\b\f\x01\x1f/'\x7f\u2028\u2029\xc3\xa9\xf0\x9f\x98\x80"};
    for (const std::string& text : texts) {
        const Decoded d = decode(encodeSessionDescription({SdpType::Offer, text}));
        EXPECT_FALSE(d.error);
        EXPECT_EQ(d.description.type, SdpType::Offer);
        EXPECT_EQ(d.description.sdp, text);
    }
}

}  // namespace
}  // namespace testbed::json
