/*
 * Fills the codec registry and the settings before the factory, which takes both in its
 * constructor, and returns the connection-and-error pair unchanged.
 */
#include "testbed/peer.hpp"

namespace testbed {

std::pair<std::shared_ptr<rtc::PeerConnection>, rtc::Error> setupPeer() {
    rtc::CodecRegistry m;
    rtc::CodecRecord opus = rtc::makeOpusCodec(111, 48000);
    m.registerCodec(opus);
    rtc::Settings se;
    se.detachDataChannels();
    rtc::Factory api(m, se);
    return api.newPeerConnection(rtc::Configuration{});
}

}  // namespace testbed
