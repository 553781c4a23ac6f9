/*
 * Runs wellFormedRecords over a table of datagrams, many made by cutting or altering one valid
 * handshake record.
 */
#include "dtls/record_check.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace rtc::dtls {
namespace {

// A plaintext handshake record carrying one whole 4-byte ClientHello fragment.
std::vector<uint8_t> handshakeRecord() {
    // The record length 16 is the 12-byte fragment header plus 4 body bytes; with the 13-byte
    // record header this makes 29 bytes.
    return {22, 0xfe, 0xfd, 0, 0, 0, 0, 0, 0, 0, 1, 0, 16,
            1,  0,    0,    4, 0, 0, 0, 0, 0, 0, 0, 4, 9,  9, 9, 9};
}

TEST(DtlsRecordCheck, AcceptsWholeRecordsAndRefusesTheMalformed) {
    auto record = handshakeRecord();
    auto twoRecords = record;
    twoRecords.insert(twoRecords.end(), record.begin(), record.end());
    std::vector<uint8_t> encrypted = {23, 0xfe, 0xfd, 0, 1, 0, 0, 0, 0, 0, 5, 0, 3, 0xaa, 0xbb, 0xcc};
    std::vector<uint8_t> dtls10Alert = {21, 0xfe, 0xff, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 2, 40};

    auto cut = [](std::vector<uint8_t> d, size_t n) { return std::vector<uint8_t>(d.begin(), d.end() - n); };
    auto with = [](std::vector<uint8_t> d, size_t at, uint8_t value) {
        d[at] = value;
        return d;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> datagram;
        bool accepted;
    };
    // Byte 24 is the low byte of the fragment length and byte 16 that of the message length. With
    // 24 set to 5, the fragment exceeds the message of 4; with both at 5, it exceeds the 4 bytes
    // left after the header. The last case keeps 19 bytes and states a body of 6, less than a
    // 12-byte fragment header.
    const Case cases[] = {
        {"handshake", record, true},
        {"two records", twoRecords, true},
        {"encrypted record", encrypted, true},
        {"DTLS 1.0 alert", dtls10Alert, true},
        {"empty", {}, false},
        {"header cut", std::vector<uint8_t>(record.begin(), record.begin() + 12), false},
        {"body cut", cut(record, 1), false},
        {"second record cut", cut(twoRecords, 1), false},
        {"trailing byte", [&] { auto d = record; d.push_back(0); return d; }(), false},
        {"TLS version", with(record, 2, 0x03), false},
        {"content type 19", with(record, 0, 19), false},
        {"fragment past the message", with(record, 24, 5), false},
        {"fragment past the record", with(with(record, 24, 5), 16, 5), false},
        {"handshake header cut", with(cut(record, 10), 12, 6), false},
    };
    for (const auto& c : cases) EXPECT_EQ(wellFormedRecords(c.datagram), c.accepted) << c.name;
}

}  // namespace
}  // namespace rtc::dtls
