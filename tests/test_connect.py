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
        i, _, _ = client.wait_line(r"^client: ICE state changed: checking$")
        client.wait_line(r"^client: ICE state changed: connected$", start=i)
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


if __name__ == "__main__":
    unittest.main()
