"""The two programs in namespaces of their own connect and run the test end to end."""

import os
import re
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import netlab  # noqa: E402


class Connect(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        netlab.require_namespaces()

    def setUp(self):
        self.lab = netlab.Lab("cn")

    def tearDown(self):
        self.lab.close()

    def test_end_to_end(self):
        client, server, _, _ = netlab.connect_pair(self.lab)
        # Each change has a callback thread of its own: the two lines may come in either order.
        client.wait_line(r"^client: ICE state changed: checking$")
        client.wait_line(r"^client: ICE state changed: connected$")
        server.wait_line(r"^server: ICE state changed: checking$")
        server.wait_line(r"^server: ICE state changed: connected$")
        server.wait_line(r"^ondatachannel$")
        client.wait_line(r"^dc\.onopen$")
        client.wait_line(r"^rx 0$")
        server.wait_line(r"^tx 0$")
        server.wait_line(r"^tx 50$", timeout=10)
        client.wait_line(r"^rx 100$", timeout=10)
        rx = [int(t[3:]) for t in client.texts() if t.startswith("rx ")]
        self.assertEqual(rx, list(range(len(rx))))
        for p in (client, server):
            self.assertNotIn("dc.onclose", p.texts())
            self.assertIsNone(p.proc.poll())
        self.assertEqual(server.texts().count("ondatachannel"), 1)
        self.assertFalse([t for t in server.texts() if t.startswith("onTrack")])

    def test_fingerprint_mismatch_never_opens_the_channel(self):
        ca, sa = self.lab.namespace("c"), self.lab.namespace("s")
        self.lab.link(ca, "10.96.1.1/24", sa, "10.96.1.2/24")
        client = self.lab.start(ca, netlab.CLIENT)
        _, _, offer_line = client.wait_line(r"^offer = ")
        server = self.lab.start(sa, netlab.SERVER)
        server.wait_line(r"^offer\?$")
        server.send(offer_line[len("offer = "):] + "\n")
        _, _, answer_line = server.wait_line(r"^answer = ")
        answer = netlab.decode_signal(answer_line, "answer =")
        lines = answer["sdp"].split("\r\n")
        i = next(k for k, l in enumerate(lines) if l.startswith("a=fingerprint:sha-256 "))
        digest = lines[i][len("a=fingerprint:sha-256 "):]
        lines[i] = "a=fingerprint:sha-256 " + ("00" if not digest.startswith("00") else "11") + digest[2:]
        answer["sdp"] = "\r\n".join(lines)
        client.send(netlab.encode_signal(answer) + "\n")
        client.wait_line(r"^client: ICE state changed: connected$")
        time.sleep(4)
        self.assertNotIn("dc.onopen", client.texts())
        self.assertNotIn("ondatachannel", server.texts())
        self.assertIsNone(client.proc.poll())


if __name__ == "__main__":
    unittest.main()
