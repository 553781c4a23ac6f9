// The answering peer: reads the offer's signal line, answers it, and sends a
// 2000-byte message every 20 ms on every data channel the offering peer opens.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "rtc/rtc.hpp"
#include "testbed/check.hpp"
#include "testbed/console.hpp"
#include "testbed/peer.hpp"
#include "testbed/signal_line.hpp"
#include "testbed/ticker.hpp"

using testbed::check;
namespace console = testbed::console;

namespace {

// The sending loop of one channel; ends only when a send fails.
void tx(const std::shared_ptr<rtc::DataChannel>& dc) {
    const std::vector<uint8_t> buf(2000, 0);
    testbed::Ticker ticker(std::chrono::milliseconds(20));
    for (int64_t i = 0;; ++i) {
        ticker.take();
        rtc::Error err = dc->send(buf);
        if (err) ticker.stop();
        check(err);
        if (i % 50 == 0) console::print("tx {}\n", i);
    }
}

}  // namespace

int main() {
    console::println("offer?");
    testbed::Line s = testbed::readLine(STDIN_FILENO);
    check(s.error);

    auto [pc, err] = testbed::setupPeer();
    check(err);

    std::tie(std::ignore, err) = pc->addTransceiver(rtc::MediaKind::Audio);
    check(err);

    auto channelClosed = [] { console::print("dc.onclose\n"); };
    auto channelArrived = [channelClosed](std::shared_ptr<rtc::DataChannel> dc) {
        console::println("ondatachannel");
        auto channelOpened = [dc] { tx(dc); };
        dc->onOpen(channelOpened);
        dc->onClose(channelClosed);
    };
    pc->onDataChannel(channelArrived);

    auto trackArrived = [](std::shared_ptr<rtc::RemoteTrack> rxtrack, std::shared_ptr<rtc::RtpReceiver> receiver) {
        (void)receiver;
        console::print("onTrack type={} codec={} \n", rxtrack->payloadType(), rxtrack->codec().name);
        for (;;) {
            auto [packet, err] = rxtrack->readRtp();
            (void)packet;
            check(err);
        }
    };
    pc->onTrack(trackArrived);

    auto iceStateChanged = [](rtc::IceConnectionState connectionState) {
        console::print("server: ICE state changed: {}\n", rtc::toString(connectionState));
    };
    pc->onIceConnectionStateChange(iceStateChanged);

    // Neither decoding failure is examined: what decoding left is refused below.
    testbed::DecodedSignal offer = testbed::decodeSignalLine(s.text);
    rtc::SessionDescription desc = offer.description;
    err = pc->setRemoteDescription(desc);
    check(err);

    rtc::SessionDescription answer;
    std::tie(answer, err) = pc->createAnswer();
    check(err);  // an offer accepted but not answerable would otherwise print an empty answer
    pc->setLocalDescription(answer);

    testbed::writeSignalLine("answer =", answer);

    for (;;) pause();
}
