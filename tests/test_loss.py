"""Random packet loss made with nftables in the client's namespace: the receive loop
goes on counting, never stalls, and falls behind by about the share of messages
that lost a chunk."""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import netlab  # noqa: E402


def last_index(program, prefix):
    values = [int(t.split()[1]) for t in program.texts() if t.startswith(prefix + " ")]
    return values[-1] if values else -1


class Loss(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        netlab.require_namespaces()
        if netlab.run("which", "nft", check=False).returncode != 0:
            print("skipped: nft is not installed")
            sys.exit(netlab.SKIP)

    def setUp(self):
        self.lab = netlab.Lab("ls")

    def tearDown(self):
        self.lab.close()

    def test_counting_goes_on_under_loss(self):
        client, server, _, _ = netlab.connect_pair(self.lab)
        client.wait_line(r"^rx 0$")
        client_ns = self.lab.namespaces[0]
        for percent in (5, 20):
            with self.subTest(loss=percent):
                self.lab.exec(client_ns, "nft", "flush", "ruleset")
                self.lab.exec(client_ns, "nft", f"""
                    table inet loss {{
                        chain input {{
                            type filter hook input priority 0;
                            meta l4proto udp numgen random mod 100 < {percent} drop
                        }}
                    }}""")
                rx_start, tx_start = last_index(client, "rx"), len(server.texts())
                start = time.monotonic()
                rx_marks = []
                while time.monotonic() - start < 10:
                    time.sleep(2)
                    rx_marks.append(last_index(client, "rx"))
                # Never stalls: every 2 s window brings new messages.
                self.assertTrue(all(b > a for a, b in zip([rx_start] + rx_marks, rx_marks)), rx_marks)
                received = rx_marks[-1] - rx_start
                sent = 10 / 0.02
                share = received / sent
                # Each message travels as two packets (or more), so loses a little more than twice the rate.
                expected = (1 - percent / 100) ** 2
                self.assertGreater(share, expected - 0.15, (received, sent))
                self.assertLess(share, min(1.0, expected + 0.12), (received, sent))
        rx = [int(t[3:]) for t in client.texts() if t.startswith("rx ")]
        self.assertEqual(rx, list(range(len(rx))), "indexes count reads without a gap")
        _, t_first_send, _ = server.wait_line(r"^tx 0$")
        # No message counted twice: never more reads than messages sent so far.
        self.assertLessEqual(len(rx), (time.monotonic() - t_first_send) / 0.02 + 2)
        self.assertIsNone(client.proc.poll())


if __name__ == "__main__":
    unittest.main()
