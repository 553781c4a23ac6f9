"""What client's receive loop makes of messages that server never sends, from a scripted
aiortc answerer."""

import os
import signal
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import netlab  # noqa: E402


class Reads(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        netlab.require_namespaces()

    def setUp(self):
        self.lab = netlab.Lab("ir")

    def tearDown(self):
        self.lab.close()

    def run_script(self, script):
        client, peer = netlab.client_against_aiortc(self.lab, "--script", script)
        client.wait_line(r"^dc\.onopen$", timeout=30)
        return client, peer

    def rx(self, client):
        return [t for t in client.texts() if t.startswith("rx ")]

    def test_every_kind_of_message_takes_one_index_and_the_acknowledgement_none(self):
        # The peer acknowledges the open at once, then sends nothing for a second.
        client, peer = self.run_script("wait:1000,bin:3000,bin:0,text:0,text:5,bin:2000")
        peer.wait_line(r"^open dc$")
        time.sleep(0.5)
        self.assertEqual(self.rx(client), [])
        peer.wait_line(r"^tx dc 4 ", timeout=10)
        client.wait_line(r"^rx 4$", timeout=10)
        time.sleep(0.5)
        self.assertEqual(self.rx(client), [f"rx {i}" for i in range(5)])
        self.assertIsNone(client.proc.poll())

    def test_message_over_3000_bytes_ends_client_with_short_buffer(self):
        client, _ = self.run_script("bin:3000,bin:3001,bin:2000")
        self.assertEqual(client.wait_exit(timeout=20), 2)
        self.assertTrue(client.stderr.startswith(b"panic: short buffer\n"), client.stderr[:200])
        self.assertEqual(self.rx(client), ["rx 0"])

    def assert_messages_then_eof(self, client, count):
        self.assertEqual(client.wait_exit(timeout=20), 2)
        self.assertTrue(client.stderr.startswith(b"panic: EOF\n"), client.stderr[:200])
        self.assertEqual(self.rx(client), [f"rx {i}" for i in range(count)])

    def test_channel_closed_by_peer_gives_every_message_then_eof(self):
        client, peer = self.run_script("bin:2000x20,close")
        peer.wait_line(r"^closed dc$", timeout=20)
        self.assert_messages_then_eof(client, 20)

    def test_messages_queued_with_the_close_are_all_read_before_eof(self):
        # client stalls while the peer sends and closes; small messages, so that the peer's
        # congestion window lets all of them out without an acknowledgement.
        client, peer = self.run_script("wait:1000,bin:100x10,close")
        peer.wait_line(r"^open dc$")
        os.kill(client.proc.pid, signal.SIGSTOP)
        try:
            peer.wait_line(r"^closed dc$", timeout=20)
            time.sleep(0.5)
        finally:
            os.kill(client.proc.pid, signal.SIGCONT)
        self.assert_messages_then_eof(client, 10)


if __name__ == "__main__":
    unittest.main()
