"""Every refusal with a fixed text, through the real programs: lines on standard input,
"panic: <text>" on standard error and exit status 2."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import netlab  # noqa: E402

MIB = 1 << 20




class Refusals(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        netlab.require_namespaces()
        cls.lab = netlab.Lab("rf")
        # Loopback only: no candidate, which refusals don't need.
        cls.ns = cls.lab.namespace("x")

    @classmethod
    def tearDownClass(cls):
        cls.lab.close()

    def client(self):
        c = self.lab.start(self.ns, netlab.CLIENT)
        _, _, offer = c.wait_line(r"^offer = ")
        c.wait_line(r"^answer\?$")
        return c, offer

    def server(self):
        s = self.lab.start(self.ns, netlab.SERVER)
        s.wait_line(r"^offer\?$")
        return s

    def assertPanics(self, program, text):
        code = program.wait_exit()
        stderr = program.stderr.decode("utf-8", "replace")
        self.assertEqual(code, 2, stderr)
        self.assertTrue(stderr.startswith(f"panic: {text}\n\n"), stderr[:400])

    def test_client_refusals(self):
        offer_sdp = netlab.sdp_fixture("browser-offer-data.sdp")
        cases = [
            ("empty line", b"\n", "sdp: invalid syntax ``"),
            ("crlf line", b"\r\n", "sdp: invalid syntax ``"),
            ("not base64", b"not base64!\n", "illegal base64 data at input byte 3"),
            ("sdp without v=", netlab.signal_line("answer", "hello").encode(), "sdp: invalid syntax `hello`"),
            # The first line is judged before the size bound, whatever the size.
            ("2 MB without v=", netlab.signal_line("answer", "hello=" + "x" * 2_000_000).encode(), "sdp: invalid syntax `hello=`"),
            ("over 1 MiB without v= or =", netlab.signal_line("answer", "\r\n" + "x" * MIB).encode(),
             "sdp: invalid syntax `" + "x" * MIB + "`"),
            ("rollback", netlab.signal_line("rollback", offer_sdp).encode(),
             "InvalidModificationError: invalid proposed signaling state transition "
             "have-local-offer->SetRemote(rollback)->stable"),
            ("rollback ending in a Kelvin sign", netlab.signal_line("ROLLBAC\u212a", offer_sdp).encode(),
             "InvalidModificationError: invalid proposed signaling state transition "
             "have-local-offer->SetRemote(rollback)->stable"),
            ("no type", netlab.encode_signal({"sdp": offer_sdp}).encode() + b"\n",
             "OperationError: invalid state change op: SetRemote(unknown)"),
            ("type refused before sdp", netlab.signal_line(" answer", offer_sdp).encode(), "sdp: invalid syntax ``"),
        ]
        for name, data, text in cases:
            with self.subTest(name):
                c, _ = self.client()
                c.send(data)
                self.assertPanics(c, text)

    def test_client_own_offer_and_prefixed_line(self):
        c, offer = self.client()
        c.send(offer[len("offer = "):] + "\n")
        self.assertPanics(c, "InvalidModificationError: invalid proposed signaling state transition "
                             "have-local-offer->SetRemote(offer)->have-remote-offer")
        c, offer = self.client()
        c.send("answer = " + offer[len("offer = "):] + "\n")
        self.assertPanics(c, "illegal base64 data at input byte 6")

    def test_client_end_of_input(self):
        c, _ = self.client()
        c.close_stdin()
        self.assertPanics(c, "EOF")
        c, offer = self.client()
        c.send(offer[len("offer = "):])  # a complete text, no newline
        c.close_stdin()
        self.assertPanics(c, "EOF")

    def test_client_takes_a_pranswer(self):
        c, _ = self.client()
        c.send(netlab.signal_line("pranswer", netlab.sdp_fixture("browser-offer-data.sdp")))
        c.wait_line(r"^client: ICE state changed: checking$", timeout=10)
        self.assertIsNone(c.proc.poll())
        self.assertNotIn("dc.onopen", c.texts())
        c.kill()

    def test_client_prints_nothing_before_the_answer(self):
        c, _ = self.client()
        import time
        time.sleep(1.0)
        texts = c.texts()
        self.assertEqual(len(texts), 2, texts)
        self.assertEqual(texts[1], "answer?")
        c.kill()

    def test_server_refusals(self):
        offer_sdp = netlab.sdp_fixture("browser-offer-data.sdp")
        cases = [
            ("empty line", b"\n", "sdp: invalid syntax ``"),
            ("cut short", b"eyJ0eXBl\n"[:7] + b"\n", "sdp: invalid syntax ``"),
            ("answer", netlab.signal_line("answer", offer_sdp).encode(),
             "InvalidModificationError: invalid proposed signaling state transition stable->SetRemote(answer)->stable"),
            ("pranswer", netlab.signal_line("pranswer", offer_sdp).encode(),
             "InvalidModificationError: invalid proposed signaling state transition "
             "stable->SetRemote(pranswer)->have-remote-pranswer"),
            ("rollback", netlab.signal_line("rollback", offer_sdp).encode(), "InvalidModificationError: can't rollback from stable state"),
            ("no type", netlab.encode_signal({"sdp": offer_sdp}).encode() + b"\n",
             "OperationError: invalid state change op: SetRemote(unknown)"),
            ("sdp without v=", netlab.signal_line("offer", "\r\nx=1\r\n").encode(), "sdp: invalid syntax `x=`"),
            ("three fingerprints, as aiortc 1.11 offers", netlab.signal_line("offer", netlab.sdp_fixture("aiortc-1.11-offer-data.sdp")).encode(),
             "sdp: the session description has conflicting fingerprint values"),
            ("2 MB without v=", netlab.signal_line("offer", "hello=" + "x" * 2_000_000).encode(), "sdp: invalid syntax `hello=`"),
            ("over 1 MiB", netlab.signal_line("offer", offer_sdp + "a=" + "x" * MIB + "\r\n").encode(),
             f"sdp: text of {len(offer_sdp) + MIB + 4} bytes is longer than 1048576"),
            ("over 10000 lines", netlab.signal_line("offer", offer_sdp + "a=x\r\n" * 10000).encode(),
             "sdp: more than 10000 lines"),
        ]
        for name, data, text in cases:
            with self.subTest(name):
                s = self.server()
                s.send(data)
                self.assertPanics(s, text)

    def test_server_end_of_input_and_client_prefix(self):
        s = self.server()
        s.send(netlab.signal_line("offer", netlab.sdp_fixture("browser-offer-data.sdp")).rstrip("\n"))
        s.close_stdin()
        self.assertPanics(s, "EOF")
        c, offer = self.client()
        c.kill()
        s = self.server()
        s.send(offer + "\n")
        self.assertPanics(s, "sdp: invalid syntax ``")

    def test_server_takes_a_line_with_a_trailing_blank(self):
        s = self.server()
        s.send(netlab.signal_line("offer", netlab.sdp_fixture("browser-offer-data.sdp")).rstrip("\n") + " \n")
        _, _, answer = s.wait_line(r"^answer = ")
        self.assertEqual(netlab.decode_signal(answer, "answer =")["type"], "answer")
        s.kill()

    def test_server_refuses_offers_it_cannot_answer(self):
        plan_b = netlab.sdp_fixture("browser-offer-audio-data.sdp").replace("a=mid:0", "a=mid:audio") \
            .replace("a=mid:1", "a=mid:data").replace("BUNDLE 0 1", "BUNDLE audio data")
        s = self.server()
        s.send(netlab.signal_line("offer", plan_b))
        code = s.wait_exit()
        self.assertEqual(code, 2)
        self.assertIn("plan-b", s.stderr.decode())
        s = self.server()
        s.send(netlab.signal_line("offer", netlab.sdp_fixture("aiortc-offer-audio-data.sdp")))
        code = s.wait_exit()
        self.assertEqual(code, 2)
        self.assertIn("conflicting ice-ufrag", s.stderr.decode())


if __name__ == "__main__":
    unittest.main()
