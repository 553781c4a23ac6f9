"""server accepts every channel that an aiortc offerer opens and runs a sending loop on each."""

import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import netlab  # noqa: E402


class Channels(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        netlab.require_namespaces()

    def setUp(self):
        self.lab = netlab.Lab("ic")

    def tearDown(self):
        self.lab.close()

    def test_three_channels_three_loops(self):
        peer, server, _ = netlab.aiortc_against_server(self.lab, "--channels", "3")
        for label in ("dc", "dc1", "dc2"):
            peer.wait_line(rf"^open {label}$", timeout=30)
        for label in ("dc", "dc1", "dc2"):
            peer.wait_line(rf"^rx {label} ([1-9]\d{{2,}})$", timeout=20)
        self.assertEqual(server.texts().count("ondatachannel"), 3)
        server.wait_count(r"^tx 100$", 3)
        self.assertFalse([t for t in server.texts() if re.match(r"dc\.onclose|onTrack", t)])
        self.assertIsNone(server.proc.poll())


if __name__ == "__main__":
    unittest.main()
