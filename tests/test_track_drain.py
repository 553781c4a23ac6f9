"""The track drain of `server`, fed by rtp_sender, which scripts the SRTP packets it sends."""

import itertools
import os
import re
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import netlab  # noqa: E402

SENDER = os.environ.get("RTP_SENDER_BIN", "build/normal/rtp_sender")
ON_TRACK = "onTrack type=111 codec=opus "
# Long enough for the last packets to cross the veth and leave the stack's queue.
SETTLE = 1.0
# The worker's trace lines say why it dropped a packet.
TRACE_DROPS = {"RTC_LOG_TRACE": "pc"}
STACK_LINE = re.compile(r"^\w+ (ERROR|WARN|INFO|DEBUG|TRACE): ")
_labs = itertools.count()


def streams(*scripts):
    args = []
    for script in scripts:
        args += ["--stream", script]
    return args


class Drain:
    """rtp_sender offering to `server` in namespaces of their own, connected up to DTLS."""

    def __init__(self, test, args, server_env=None):
        self.lab = netlab.Lab(f"td{next(_labs)}x")
        test.addCleanup(self.lab.close)
        sa = self.lab.namespace("a")
        sb = self.lab.namespace("b")
        net = 10 + os.getpid() % 200
        self.lab.link(sa, f"10.98.{net}.1/24", sb, f"10.98.{net}.2/24")
        self.sender = self.lab.start(sa, SENDER, args=args)
        _, _, offer = self.sender.wait_line(r"^offer = ")
        self.sender.wait_line(r"^answer\?$")
        self.server = self.lab.start(sb, netlab.SERVER, server_env)
        self.server.wait_line(r"^offer\?$")
        self.server.send(offer[len("offer = "):] + "\n")
        _, _, answer = self.server.wait_line(r"^answer = ")
        self.sender.send(answer[len("answer = "):] + "\n")
        self.sender.wait_line(r"^dtls connected$")

    def finish(self):
        """Waits for the end of the script and for `server` to take its last packets."""
        self.sender.wait_line(r"^done$")
        time.sleep(SETTLE)

    def tracks(self):
        return [t for t in self.server.texts() if t.startswith("onTrack")]

    def program_lines(self):
        return [t for t in self.server.texts() if not STACK_LINE.match(t)]

    def assert_running(self, test):
        test.assertIsNone(self.server.proc.poll(), self.server.stderr.decode("utf-8", "replace"))

    def assert_panic(self, test, text):
        test.assertEqual(self.server.wait_exit(), 2)
        stderr = self.server.stderr.decode("utf-8", "replace")
        test.assertTrue(stderr.startswith(f"panic: {text}\n\n"), stderr)


class TrackDrain(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        netlab.require_namespaces()

    def test_one_opus_stream_is_announced_once_after_its_first_packet(self):
        d = Drain(self, streams("1111:111:10:100") + ["--start-delay-ms", "1500"])
        d.server.wait_line(r"^server: ICE state changed: connected$")
        time.sleep(0.5)
        self.assertEqual(d.tracks(), [], "announced before any packet")
        d.sender.wait_line(r"^sent 1111 1000 100$")
        d.server.wait_line(r"^onTrack")
        d.finish()
        self.assertEqual(d.tracks(), [ON_TRACK])

        # The sender goes quiet but stays connected: the loop waits, nothing more is said.
        seen = len(d.server.texts())
        time.sleep(3)
        self.assertEqual(len(d.server.texts()), seen, d.server.texts()[seen:])
        d.assert_running(self)
        self.assertEqual(d.server.stderr, b"")

    def test_the_first_packet_decides_whether_a_stream_is_kept(self):
        cases = [
            # another payload type first: the stream is dropped, later 111 packets included
            (streams("2222:0:1:100", "2222:111:4:100"), []),
            # another payload type after a 111 start is read and dropped like the rest
            (streams("3333:111:2:100", "3333:96:4:100", "3333:111:2:100"), [ON_TRACK]),
            # the stack's own read of a first packet above 1460 bytes fails: the stream is dropped
            (streams("4444:111:1:1461", "4444:111:3:100"), []),
            # two streams the stack binds: a line and a loop each
            (streams("5551:111:3:100", "5552:111:3:100"), [ON_TRACK, ON_TRACK]),
        ]
        for args, lines in cases:
            with self.subTest(args=" ".join(args)):
                d = Drain(self, args)
                d.finish()
                self.assertEqual(d.tracks(), lines)
                d.assert_running(self)

    def test_a_decrypted_packet_of_1460_bytes_is_read(self):
        d = Drain(self, streams("6666:111:2:100", "6666:111:1:1460", "6666:111:2:100"))
        d.finish()
        self.assertEqual(d.tracks(), [ON_TRACK])
        d.assert_running(self)

    def test_a_decrypted_packet_of_1461_bytes_ends_the_server(self):
        cases = [
            (streams("7777:111:2:100", "7777:111:1:1461", "7777:111:5:100"), "7777 1002", [ON_TRACK]),
            # a failed read on either of two loops ends the whole process
            (streams("7701:111:2:100", "7702:111:2:100", "7702:111:1:1461", "7701:111:5:100"), "7702 1002",
             [ON_TRACK, ON_TRACK]),
        ]
        for args, packet, lines in cases:
            with self.subTest(args=" ".join(args)):
                d = Drain(self, args)
                d.sender.wait_line(f"^sent {packet} 1461$")
                d.assert_panic(self, "short buffer")
                self.assertEqual(d.tracks(), lines)

    def test_a_replayed_packet_is_dropped(self):
        d = Drain(self, streams("8888:111:5:100") + ["--replay", "2"], TRACE_DROPS)
        d.sender.wait_line(r"^replayed 8888 1002$")
        d.server.wait_line(r"^pc TRACE: dropping an RTP packet: srtp: unprotect RTP: replayed packet$")
        d.finish()
        self.assertEqual(d.program_lines()[-1], ON_TRACK)
        self.assertEqual(d.tracks(), [ON_TRACK])
        d.assert_running(self)
        self.assertEqual(d.server.stderr, b"")

    def test_a_header_extension_past_the_end_never_gets_through_srtp(self):
        # libsrtp refuses to protect such a packet, and to unprotect one whose clear header
        # was stretched after protection, so the read never sees it and `server` goes on.
        d = Drain(self, streams("9999:111:2:100", "9999:111:1:100", "9999:111:2:100") + ["--ext-overrun", "2"],
                  TRACE_DROPS)
        _, _, refused = d.sender.wait_line(r"^refused 9999 1002 ")
        self.assertTrue(re.search(r"srtp: protect RTP failed", refused), refused)
        d.sender.wait_line(r"^tampered 9999 1002$")
        d.server.wait_line(r"^pc TRACE: dropping an RTP packet: srtp: unprotect RTP failed")
        d.finish()
        self.assertEqual(d.program_lines()[-1], ON_TRACK)
        self.assertEqual(d.tracks(), [ON_TRACK])
        d.assert_running(self)
        self.assertEqual(d.server.stderr, b"")


if __name__ == "__main__":
    unittest.main()
