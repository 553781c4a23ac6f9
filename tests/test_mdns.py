"""Multicast DNS: the socket that can't be opened, and ".local" candidates resolved
between namespaces by a small responder of the test's own."""

import os
import re
import socket
import struct
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import netlab  # noqa: E402

RESPONDER = r'''
import socket, struct, sys
name, address = sys.argv[1].encode(), socket.inet_aton(sys.argv[2])
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
s.bind(("224.0.0.251", 5353))
s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, socket.inet_aton("224.0.0.251") + socket.inet_aton("0.0.0.0"))
encoded = b"".join(bytes([len(l)]) + l for l in name.split(b".")) + b"\0"
print("ready", flush=True)
while True:
    data, _ = s.recvfrom(9000)
    if encoded.lower() in data.lower():
        print("query", flush=True)
        answer = struct.pack("!HHHHHH", 0, 0x8400, 0, 1, 0, 0) + encoded + struct.pack("!HHIH", 1, 0x8001, 120, 4) + address
        s.sendto(answer, ("224.0.0.251", 5353))
'''


class Mdns(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        netlab.require_namespaces()

    def setUp(self):
        self.lab = netlab.Lab("md")

    def tearDown(self):
        self.lab.close()

    def test_socket_that_cannot_be_opened(self):
        ns = self.lab.namespace("b")
        # A socket on 5353 without address reuse keeps everyone else off the port.
        blocker = subprocess.Popen(["ip", "netns", "exec", ns, "/usr/bin/python3", "-c",
                                    "import socket,time; s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM); "
                                    "s.bind(('0.0.0.0',5353)); print('bound',flush=True); time.sleep(60)"],
                                   stdout=subprocess.PIPE, text=True)
        try:
            self.assertEqual(blocker.stdout.readline().strip(), "bound")
            c = self.lab.start(ns, netlab.CLIENT)
            c.wait_line(r"^answer\?$")
            texts = c.texts()
            errors = [t for t in texts if " ERROR: " in t]
            self.assertEqual(len(errors), 1, texts)
            self.assertTrue(re.match(r"^ice ERROR: \d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} Failed to enable mDNS, "
                                     r"continuing in mDNS disabled mode: \(.+\)$", errors[0]), errors[0])
            self.assertTrue(texts[1].startswith("offer = "), texts)
            c.kill()
        finally:
            blocker.kill()
            blocker.wait()

    def connect_with_local_name(self, respond):
        ca, sa = self.lab.namespace("c"), self.lab.namespace("s")
        self.lab.link(ca, "10.97.1.1/24", sa, "10.97.1.2/24")
        name = "0b1e5a47-test.local"
        responder = None
        if respond:
            responder = subprocess.Popen(["ip", "netns", "exec", ca, "/usr/bin/python3", "-c", RESPONDER,
                                          name, "10.97.1.1"], stdout=subprocess.PIPE, text=True)
            self.assertEqual(responder.stdout.readline().strip(), "ready")
        client = self.lab.start(ca, netlab.CLIENT)
        _, _, offer_line = client.wait_line(r"^offer = ")
        offer = netlab.decode_signal(offer_line, "offer =")
        offer["sdp"] = offer["sdp"].replace(" 10.97.1.1 ", f" {name} ")
        self.assertIn(name, offer["sdp"])
        server = self.lab.start(sa, netlab.SERVER, {"RTC_LOG_DEBUG": "ice"})
        server.wait_line(r"^offer\?$")
        server.send(netlab.encode_signal(offer) + "\n")
        _, _, answer_line = server.wait_line(r"^answer = ")
        client.send(answer_line[len("answer = "):] + "\n")
        return client, server, responder

    def test_local_candidate_resolved(self):
        client, server, responder = self.connect_with_local_name(True)
        try:
            server.wait_line(r"^server: ICE state changed: connected$", timeout=20)
            client.wait_line(r"^rx 0$", timeout=20)
            server.wait_line(r"mDNS resolved " + re.escape("0b1e5a47-test.local") + r" to 10\.97\.1\.1$")
            self.assertEqual(responder.stdout.readline().strip(), "query")
        finally:
            responder.kill()
            responder.wait()

    def test_unanswered_local_candidate_is_never_used(self):
        client, server, _ = self.connect_with_local_name(False)
        # The client still reaches the server's own candidates; nothing waits on the name.
        client.wait_line(r"^client: ICE state changed: connected$", timeout=20)
        server.wait_line(r"^server: ICE state changed: connected$", timeout=20)
        client.wait_line(r"^rx 0$", timeout=20)
        self.assertFalse([t for t in server.texts() if "mDNS resolved" in t])


if __name__ == "__main__":
    unittest.main()
