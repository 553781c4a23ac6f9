// The offering peer: opens the unordered, never-retransmitted channel "dc", prints
// the offer's signal line, reads the answer's and counts every message that arrives.
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "rtc/rtc.hpp"
#include "testbed/check.hpp"
#include "testbed/console.hpp"
#include "testbed/peer.hpp"
#include "testbed/signal_line.hpp"

using testbed::check;
namespace console = testbed::console;

int main() {
    auto [pc, err] = testbed::setupPeer();
    check(err);

    auto iceStateChanged = [](rtc::IceConnectionState connectionState) {
        console::print("client: ICE state changed: {}\n", rtc::toString(connectionState));
    };
    pc->onIceConnectionStateChange(iceStateChanged);

    bool ordered = false;
    uint16_t maxrtx = 0;
    rtc::DataChannelInit opt;
    opt.ordered = ordered;
    opt.maxRetransmits = maxrtx;

    std::shared_ptr<rtc::DataChannel> dc;
    std::tie(dc, err) = pc->createDataChannel("dc", opt);
    check(err);

    // The receive loop: counts every message read from the channel's raw stream.
    auto channelOpened = [dc] {
        console::print("dc.onopen\n");
        auto [raw, err] = dc->detach();
        check(err);
        std::vector<uint8_t> buf(3000);
        for (int64_t i = 0;; ++i) {
            auto [n, readErr] = raw->read(buf);
            (void)n;
            check(readErr);
            console::print("rx {}\n", i);
        }
    };
    auto channelClosed = [] { console::print("dc.onclose\n"); };
    dc->onOpen(channelOpened);
    dc->onClose(channelClosed);

    rtc::SessionDescription offer;
    std::tie(offer, err) = pc->createOffer();
    check(err);
    pc->setLocalDescription(offer);

    testbed::writeSignalLine("offer =", offer);
    console::println("answer?");

    auto [ansdesc, readErr, base64Err, jsonErr] = testbed::readSignalLine();
    check(readErr);
    check(base64Err);
    (void)jsonErr;  // a line that is no JSON leaves ansdesc fresh, which the next step refuses

    err = pc->setRemoteDescription(ansdesc);
    check(err);

    for (;;) pause();
}
