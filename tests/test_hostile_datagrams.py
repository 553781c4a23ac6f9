"""Datagrams of any size and content, thrown at both programs' candidate sockets and
multicast DNS sockets while they run the test: nothing crashes and the count goes on."""

import os
import random
import re
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import netlab  # noqa: E402

THROWER = r'''
import os, random, socket, struct, sys
random.seed(int(sys.argv[1]))
targets = [(h, int(p)) for h, p in (t.split(":") for t in sys.argv[2:])]
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
cookie = struct.pack("!I", 0x2112A442)
for i in range(6000):
    kind = i % 5
    size = random.choice([0, 1, 2, 11, 12, 13, 20, 21, 100, 1200, 1500, 4000])
    body = os.urandom(size)
    if kind == 1 and size >= 20:    # looks like STUN
        body = struct.pack("!HH", random.choice([1, 0x101, 0x111, 0x11]), size - 20) + cookie + body[8:]
    elif kind == 2 and size >= 13:  # looks like DTLS
        body = bytes([random.choice([20, 21, 22, 23])]) + b"\xfe\xfd" + body[3:]
    elif kind == 3 and size >= 12:  # looks like RTP or RTCP
        body = bytes([0x80 | random.randrange(16), random.randrange(256)]) + body[2:]
    elif kind == 4 and size >= 12:  # looks like a DNS answer
        body = struct.pack("!HHHHHH", 0, 0x8400, random.randrange(3), random.randrange(3), 0, 0) + body[12:]
    for t in targets:
        try:
            s.sendto(body, t)
        except OSError:
            pass
print("done", flush=True)
'''


def candidate_ports(signal_text):
    return [(m.group(1), m.group(2)) for m in
            re.finditer(r"a=candidate:\S+ 1 udp \d+ (\d+\.\d+\.\d+\.\d+) (\d+) typ host", signal_text)]


class HostileDatagrams(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        netlab.require_namespaces()

    def setUp(self):
        self.lab = netlab.Lab("hd")

    def tearDown(self):
        self.lab.close()

    def test_nothing_crashes(self):
        client, server, offer, answer = netlab.connect_pair(self.lab)
        client.wait_line(r"^rx 0$")
        targets = [f"{h}:{p}" for h, p in candidate_ports(netlab.decode_signal(offer, "offer =")["sdp"])]
        targets += [f"{h}:{p}" for h, p in candidate_ports(netlab.decode_signal(answer, "answer =")["sdp"])]
        targets += ["224.0.0.251:5353"]
        self.assertGreaterEqual(len(targets), 3)
        thrower_ns = self.lab.namespaces[0]
        done = subprocess.run(["ip", "netns", "exec", thrower_ns, "/usr/bin/python3", "-c", THROWER,
                               str(random.randrange(1 << 30))] + targets,
                              capture_output=True, text=True, timeout=120)
        self.assertIn("done", done.stdout, done.stderr)
        rx_before = len([t for t in client.texts() if t.startswith("rx ")])
        time.sleep(2)
        rx_after = len([t for t in client.texts() if t.startswith("rx ")])
        self.assertGreater(rx_after, rx_before, "the count goes on")
        for p in (client, server):
            self.assertIsNone(p.proc.poll(), p.stderr.decode("utf-8", "replace")[-2000:])


if __name__ == "__main__":
    unittest.main()
