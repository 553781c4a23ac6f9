/*
 * Resolves names to addresses over multicast DNS with no socket or clock of its own: the caller
 * passes in the time and the received datagrams, and collects the datagrams to send. resolve()
 * builds a query, queues it and files the name as pending; handleTimeout() queues it again
 * whenever it is due, and handleDatagram() drops the name once a usable address record arrives.
 * The pending map ties these together, and it works because its keys and the names read from
 * packets are normalized alike. Queued queries wait until takeQueries() empties the queue, so it
 * has to be drained after resolve() and handleTimeout().
 */
#include "ice/mdns.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>

#include "log/log.hpp"
#include "net/byte_order.hpp"
#include "text/tokens.hpp"

namespace rtc::ice {
namespace {

using namespace std::chrono_literals;

const log::Logger log{"mdns"};

constexpr Duration kQueryInterval = 1s;
constexpr size_t kHeaderSize = 12;
constexpr size_t kMaxLabel = 63;
constexpr size_t kMaxName = 255;  // in wire form
// Compression pointers may chain; more jumps than this is a loop.
constexpr int kMaxPointerJumps = 16;
constexpr uint16_t kTypeA = 1;
constexpr uint16_t kTypeAaaa = 28;
constexpr uint16_t kClassIn = 1;

uint16_t read16(std::span<const uint8_t> d, size_t at) { return net::readU16(&d[at]); }

using text::asciiLower;

// The key under which a name is matched: lower case, without a trailing dot.
std::string normalize(std::string_view name) {
    if (!name.empty() && name.back() == '.') name.remove_suffix(1);
    return asciiLower(name);
}

// The wire form of a name, or nothing when a label is empty or too long.
std::optional<std::vector<uint8_t>> encodeName(std::string_view name) {
    // Each label goes out as a length byte and its text, with a zero byte at the end: "a.local"
    // becomes 1 'a' 5 'local' 0, nine bytes.
    std::vector<uint8_t> out;
    while (!name.empty()) {
        const size_t dot = name.find('.');
        const std::string_view label = name.substr(0, dot);
        if (label.empty() || label.size() > kMaxLabel) return std::nullopt;
        out.push_back(static_cast<uint8_t>(label.size()));
        out.insert(out.end(), label.begin(), label.end());
        name = dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
    }
    out.push_back(0);
    // An empty name leaves just the closing zero, hence the test for size 1.
    if (out.size() == 1 || out.size() > kMaxName) return std::nullopt;
    return out;
}

// Reads a possibly compressed name at offset, which moves past it; the name comes
// back in the normalized form.
std::optional<std::string> readName(std::span<const uint8_t> d, size_t& offset) {
    std::string name;
    size_t pos = offset;
    // Starts at 1 to count the closing zero byte.
    size_t wireLength = 1;
    int jumps = 0;
    bool jumped = false;
    while (true) {
        if (pos >= d.size()) return std::nullopt;
        const uint8_t length = d[pos];
        if (length == 0) {
            // Once a pointer has been followed, offset already stands behind that pointer, where
            // the record goes on, and must not follow pos to the jump target.
            if (!jumped) offset = pos + 1;
            break;
        }
        if ((length & 0xC0) == 0xC0) {
            if (pos + 1 >= d.size() || ++jumps > kMaxPointerJumps) return std::nullopt;
            if (!jumped) offset = pos + 2;
            jumped = true;
            // The low six bits and the next byte form an offset from the start of the datagram:
            // 0xC0 0x0C leads to 12, the first byte after the header.
            pos = static_cast<size_t>(length & 0x3F) << 8 | d[pos + 1];
            continue;
        }
        if ((length & 0xC0) != 0) return std::nullopt;  // extended label types
        if (pos + 1 + length > d.size()) return std::nullopt;
        wireLength += 1 + length;
        if (wireLength > kMaxName) return std::nullopt;
        if (!name.empty()) name.push_back('.');
        name.append(reinterpret_cast<const char*>(d.data() + pos + 1), length);
        pos += 1 + length;
    }
    return asciiLower(name);
}

std::optional<net::Address> addressFromRecord(uint16_t type, std::span<const uint8_t> rdata) {
    // The size test comes first because first<4>() requires that many bytes. The port is 0 since
    // an address record carries none.
    if (type == kTypeA && rdata.size() == 4) return net::Address(rdata.first<4>(), 0);
    if (type == kTypeAaaa && rdata.size() == 16) return net::Address(rdata.first<16>(), 0);
    return std::nullopt;
}

constexpr size_t kMaxPendingNames = 64;

struct Pending {
    std::string name;  // as the caller gave it
    std::vector<uint8_t> query;
    TimePoint nextQuery{};
};

}  // namespace

struct MdnsResolver::Impl {
    std::map<std::string, Pending> pending;  // by normalized name
    std::vector<std::vector<uint8_t>> queries;
};

MdnsResolver::MdnsResolver() : impl_(std::make_unique<Impl>()) {}
MdnsResolver::~MdnsResolver() = default;

void MdnsResolver::resolve(const std::string& name, TimePoint now) {
    // "A.local." and "a.local" give the same key, so asking twice leaves one entry and sends no
    // extra query.
    const std::string key = normalize(name);
    // A description may name thousands; the agent would keep no more candidates than this anyway.
    if (impl_->pending.count(key) || impl_->pending.size() >= kMaxPendingNames) return;
    auto wireName = encodeName(key);
    if (!wireName) {
        log.debug("not a name that can be asked for: {}", name);
        return;
    }
    // One datagram asks for both families; the second question points back at the first name.
    std::vector<uint8_t> query(kHeaderSize, 0);
    // The count is a big-endian 16-bit field at bytes 4 and 5, so setting the low byte is enough.
    // The zero flags make this a standard query.
    query[5] = 2;  // QDCOUNT
    query.insert(query.end(), wireName->begin(), wireName->end());
    net::putU16(query, kTypeA);
    net::putU16(query, kClassIn);
    // Gives 0xC00C, a pointer to offset 12, where the first question's name begins.
    net::putU16(query, 0xC000 | kHeaderSize);
    net::putU16(query, kTypeAaaa);
    net::putU16(query, kClassIn);

    // The queue takes a copy first; the next line moves the original into the pending entry for
    // repeats.
    impl_->queries.push_back(query);
    impl_->pending[key] = Pending{name, std::move(query), now + kQueryInterval};
}

std::vector<std::pair<std::string, net::Address>> MdnsResolver::handleDatagram(std::span<const uint8_t> data) {
    std::vector<std::pair<std::string, net::Address>> resolved;
    if (data.size() < kHeaderSize || impl_->pending.empty()) return resolved;
    const uint16_t flags = read16(data, 2);
    if ((flags & 0x8000) == 0 || (flags & 0x7800) != 0) return resolved;  // only standard responses

    size_t offset = kHeaderSize;
    const size_t questions = read16(data, 4);
    for (size_t i = 0; i < questions; ++i) {
        // After a successful readName() the offset is at most data.size(), so the subtraction
        // cannot wrap. The four bytes are the question's type and class.
        if (!readName(data, offset) || data.size() - offset < 4) return resolved;
        offset += 4;
    }
    // Answer, authority and additional records are all searched. Widening to size_t keeps the sum
    // of three 16-bit counts from overflowing.
    const size_t records = size_t{read16(data, 6)} + read16(data, 8) + read16(data, 10);
    for (size_t i = 0; i < records; ++i) {
        auto name = readName(data, offset);
        // The ten bytes are type, class, TTL and data length. A malformed record ends the parse,
        // but names resolved before it are still returned.
        if (!name || data.size() - offset < 10) return resolved;
        const uint16_t type = read16(data, offset);
        const uint16_t cls = read16(data, offset + 2) & 0x7FFF;  // without the cache-flush bit
        const uint32_t ttl = uint32_t{read16(data, offset + 4)} << 16 | read16(data, offset + 6);
        const size_t rdLength = read16(data, offset + 8);
        offset += 10;
        if (data.size() - offset < rdLength) return resolved;
        const auto rdata = data.subspan(offset, rdLength);
        // Moves on before the filters below, so that each continue lands on the next record.
        offset += rdLength;

        if (cls != kClassIn || ttl == 0) continue;  // a goodbye record announces no address
        const auto it = impl_->pending.find(*name);
        if (it == impl_->pending.end()) continue;
        // A record of another type leaves the name pending. The first address wins: after the
        // erase, a second record for the same name in this datagram finds no entry.
        if (auto address = addressFromRecord(type, rdata)) {
            log.debug("{} is {}", it->second.name, address->ip());
            resolved.emplace_back(it->second.name, *address);
            impl_->pending.erase(it);
        }
    }
    return resolved;
}

void MdnsResolver::handleTimeout(TimePoint now) {
    for (auto& [key, p] : impl_->pending) {
        if (p.nextQuery > now) continue;
        impl_->queries.push_back(p.query);
        // Counted from now rather than from the missed time, so a late call sends one query, not a
        // burst: due at 1 s and called at 3.5 s, the next is due at 4.5 s.
        p.nextQuery = now + kQueryInterval;
    }
}

// Empty when no name is pending, so the caller needs no timer then.
std::optional<TimePoint> MdnsResolver::nextTimeout() const {
    std::optional<TimePoint> next;
    for (const auto& [key, p] : impl_->pending)
        if (!next || p.nextQuery < *next) next = p.nextQuery;
    return next;
}

std::vector<std::vector<uint8_t>> MdnsResolver::takeQueries() { return std::exchange(impl_->queries, {}); }

}  // namespace rtc::ice
