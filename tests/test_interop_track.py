"""server announces and drains the Opus track of an aiortc offerer."""

import os
import re
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import netlab  # noqa: E402

ON_TRACK = "onTrack type=111 codec=opus "


class Track(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        netlab.require_namespaces()

    def setUp(self):
        self.lab = netlab.Lab("it")

    def tearDown(self):
        self.lab.close()

    def assert_one_track_line(self, server, peer):
        _, connected, _ = peer.wait_line(r"^connection connected$", timeout=30)
        _, announced, _ = server.wait_line("^" + re.escape(ON_TRACK) + "$", timeout=30)
        self.assertGreater(announced, connected)  # no packet can come before DTLS is up
        peer.wait_line(r"^audio 100$", timeout=10)
        self.assertEqual(server.texts().count(ON_TRACK), 1)

    def test_opus_track_announced_once_and_silence_after_the_offerer_stops(self):
        peer, server, _ = netlab.aiortc_against_server(self.lab, "--channels", "0", "--audio")
        self.assert_one_track_line(server, peer)
        peer.kill()
        before = len(server.texts())
        time.sleep(5)
        self.assertIsNone(server.proc.poll())
        self.assertEqual(server.texts()[before:], [])

    def test_opus_track_beside_a_channel_in_one_bundled_offer(self):
        peer, server, offer = netlab.aiortc_against_server(self.lab, "--channels", "1", "--audio")
        sdp = netlab.decode_signal(offer, "offer =")["sdp"]
        self.assertEqual(len(set(re.findall(r"a=ice-ufrag:(\S+)", sdp))), 1)
        self.assertEqual(len(re.findall(r"^m=", sdp, re.M)), 2)
        self.assert_one_track_line(server, peer)
        server.wait_line(r"^ondatachannel$")
        server.wait_line(r"^tx 50$", timeout=20)
        peer.wait_line(r"^rx dc ([1-9]\d+)$", timeout=10)


if __name__ == "__main__":
    unittest.main()
