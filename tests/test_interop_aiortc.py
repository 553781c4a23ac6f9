"""The programs against an independent WebRTC implementation (Debian's python3-aiortc)."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import netlab  # noqa: E402


class Interop(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        netlab.require_namespaces()

    def setUp(self):
        self.lab = netlab.Lab("ia")

    def tearDown(self):
        self.lab.close()

    def test_client_against_aiortc_answerer(self):
        client, peer = netlab.client_against_aiortc(self.lab)
        client.wait_line(r"^client: ICE state changed: connected$", timeout=30)
        peer.wait_line(r"^connection connected$", timeout=30)  # ICE and DTLS
        client.wait_line(r"^dc\.onopen$", timeout=30)
        peer.wait_line(r"^open dc$")
        client.wait_line(r"^rx 100$", timeout=20)
        rx = [int(t[3:]) for t in client.texts() if t.startswith("rx ")]
        self.assertEqual(rx, list(range(len(rx))))
        # Every message that arrived was sent: the peer's line for it may still be on its way.
        peer.wait_count(r"^tx dc ", len(rx), timeout=5)
        self.assertIsNone(client.proc.poll())
        self.assertNotIn("dc.onclose", client.texts())

    def test_aiortc_offerer_against_server(self):
        peer, server, _ = netlab.aiortc_against_server(self.lab)
        server.wait_line(r"^server: ICE state changed: connected$", timeout=30)
        peer.wait_line(r"^connection connected$", timeout=30)
        server.wait_line(r"^ondatachannel$", timeout=30)
        peer.wait_line(r"^open dc$")
        server.wait_line(r"^tx 0$")
        server.wait_line(r"^tx 100$", timeout=20)
        peer.wait_line(r"^rx dc ([1-9]\d{2,})$", timeout=10)  # the offerer counted 100 and more
        got = [int(t.split()[2]) for t in peer.texts() if t.startswith("rx dc ")]
        self.assertEqual(got, sorted(got))
        self.assertEqual(server.texts().count("ondatachannel"), 1)
        self.assertIsNone(server.proc.poll())


if __name__ == "__main__":
    unittest.main()
