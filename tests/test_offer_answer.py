"""The offer and the answer as the programs print them, and host gathering by the
address rules, in namespaces the test makes."""

import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import netlab  # noqa: E402




def attributes(section):
    return [l[2:] for l in section if l.startswith("a=")]


def sections(sdp):
    lines = sdp.split("\r\n")
    assert lines[-1] == "", "SDP ends with CRLF"
    out = [[]]
    for l in lines[:-1]:
        if l.startswith("m="):
            out.append([])
        out[-1].append(l)
    return out[0], out[1:]


class OfferAndAnswer(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        netlab.require_namespaces()

    def setUp(self):
        self.lab = netlab.Lab("oa")

    def tearDown(self):
        self.lab.close()

    def offer_in(self, ns):
        c = self.lab.start(ns, netlab.CLIENT)
        _, _, offer = c.wait_line(r"^offer = ")
        c.kill()
        return netlab.decode_signal(offer, "offer =")

    def answer_in(self, ns, offer_sdp):
        s = self.lab.start(ns, netlab.SERVER)
        s.wait_line(r"^offer\?$")
        s.send(netlab.encode_signal({"type": "offer", "sdp": offer_sdp}) + "\n")
        _, _, answer = s.wait_line(r"^answer = ")
        s.kill()
        return netlab.decode_signal(answer, "answer =")

    def test_offer_shape_and_candidates(self):
        ns = self.lab.namespace("a")
        other = self.lab.namespace("b")
        self.lab.link(ns, "10.98.1.1/24", other, "10.98.1.2/24")
        self.lab.exec(ns, "sysctl", "-qw", "net.ipv6.conf.all.disable_ipv6=0", check=False)
        dev = self.lab.exec(ns, "ip", "-o", "link").stdout.split("\n")[1].split(":")[1].strip().split("@")[0]
        self.lab.exec(ns, "ip", "addr", "add", "2001:db8:1::1/64", "dev", dev, "nodad")
        self.lab.exec(ns, "ip", "addr", "add", "fec0::5/64", "dev", dev, "nodad")
        self.lab.exec(ns, "ip", "addr", "add", "::7.7.7.7/96", "dev", dev, "nodad", check=False)
        offer = self.offer_in(ns)
        self.assertEqual(offer["type"], "offer")
        session, media = sections(offer["sdp"])
        self.assertEqual(session[0], "v=0")
        self.assertTrue(re.match(r"^o=- \d+ \d+ IN IP4 0\.0\.0\.0$", session[1]), session[1])
        self.assertIn("s=-", session)
        self.assertIn("t=0 0", session)
        fp = [a for a in attributes(session) if a.startswith("fingerprint:")]
        self.assertEqual(len(fp), 1)
        self.assertTrue(re.match(r"^fingerprint:sha-256 ([0-9A-F]{2}:){31}[0-9A-F]{2}$", fp[0]), fp[0])
        self.assertIn("group:BUNDLE 0", attributes(session))
        self.assertEqual(len(media), 1)
        m = media[0]
        self.assertEqual(m[0], "m=application 9 DTLS/SCTP 5000")
        self.assertIn("c=IN IP4 0.0.0.0", m)
        attrs = attributes(m)
        self.assertEqual(attrs[:4], ["setup:actpass", "mid:0", "sendrecv", "sctpmap:5000 webrtc-datachannel 1024"])
        self.assertTrue(re.match(r"^ice-ufrag:[a-zA-Z]{16}$", attrs[4]), attrs[4])
        self.assertTrue(re.match(r"^ice-pwd:[a-zA-Z]{32}$", attrs[5]), attrs[5])
        self.assertEqual(attrs[-1], "end-of-candidates")
        candidates = attrs[6:-1]
        # The IPv4 and the global IPv6 address, each for components 1 and 2; the
        # link-local, site-local and IPv4-compatible ones give nothing.
        addresses = sorted({c.split()[4] for c in candidates})
        self.assertEqual(addresses, ["10.98.1.1", "2001:db8:1::1"], candidates)
        self.assertEqual(len(candidates), 4)
        for c in candidates:
            self.assertTrue(re.match(r"^candidate:\S+ [12] udp \d+ \S+ \d+ typ host generation 0$", c), c)
        self.assertEqual([c.split()[1] for c in candidates], ["1", "2", "1", "2"])

        answer = self.answer_in(other, offer["sdp"])
        self.assertEqual(answer["type"], "answer")
        session, media = sections(answer["sdp"])
        self.assertEqual(len(media), 1)
        self.assertEqual(media[0][0], "m=application 9 DTLS/SCTP 5000")
        attrs = attributes(media[0])
        self.assertEqual(attrs[:4], ["setup:active", "mid:0", "sendrecv", "sctpmap:5000 webrtc-datachannel 1024"])
        self.assertIn("group:BUNDLE 0", attributes(session))
        self.assertNotIn("rtpmap", answer["sdp"])

    def test_loopback_only_host(self):
        ns = self.lab.namespace("l")
        offer = self.offer_in(ns)
        _, media = sections(offer["sdp"])
        attrs = attributes(media[0])
        self.assertFalse([a for a in attrs if a.startswith("candidate:")])
        self.assertEqual(attrs[-1], "end-of-candidates")

    def test_two_runs_differ(self):
        ns = self.lab.namespace("d")
        first, second = self.offer_in(ns)["sdp"], self.offer_in(ns)["sdp"]
        for key in ("fingerprint:", "ice-ufrag:", "ice-pwd:"):
            a = [l for l in first.split("\r\n") if key in l]
            b = [l for l in second.split("\r\n") if key in l]
            self.assertNotEqual(a, b, key)

    def test_answers_to_independent_offers(self):
        ns = self.lab.namespace("f")
        for name in ("aiortc-offer-data.sdp", "browser-offer-data.sdp"):
            with self.subTest(name):
                answer = self.answer_in(ns, netlab.sdp_fixture(name))
                _, media = sections(answer["sdp"])
                self.assertEqual([m[0] for m in media], ["m=application 9 DTLS/SCTP 5000"])
                self.assertIn("setup:active", attributes(media[0]))
        answer = self.answer_in(ns, netlab.sdp_fixture("browser-offer-audio-data.sdp"))
        session, media = sections(answer["sdp"])
        self.assertEqual(media[0][0], "m=audio 9 UDP/TLS/RTP/SAVPF 111")
        audio = attributes(media[0])
        for a in ("sendrecv", "rtcp-mux", "rtpmap:111 opus/48000/2", "fmtp:111 minptime=10;useinbandfec=1",
                  "setup:active", "mid:0"):
            self.assertIn(a, audio)
        self.assertTrue([a for a in audio if re.match(r"^ssrc:\d+ msid:[a-zA-Z]{16} [a-zA-Z]{16}$", a)], audio)
        self.assertEqual(media[1][0], "m=application 9 DTLS/SCTP 5000")
        self.assertIn("group:BUNDLE 0 1", attributes(session))

    def test_hand_made_media_offers(self):
        ns = self.lab.namespace("h")
        base = netlab.sdp_fixture("browser-offer-audio-data.sdp")
        audio_start = base.index("m=audio")
        data_start = base.index("m=application")
        head, audio, data = base[:audio_start], base[audio_start:data_start], base[data_start:]

        def answer_sections(text):
            return sections(self.answer_in(ns, text)["sdp"])

        for direction in ("sendonly", "recvonly"):
            with self.subTest(direction):
                _, media = answer_sections(head + audio.replace("a=sendrecv", "a=" + direction) + data)
                self.assertIn("sendrecv", attributes(media[0]))
        two = head.replace("BUNDLE 0 1", "BUNDLE 0 2 1") + audio + audio.replace("a=mid:0", "a=mid:2") + data
        session, media = answer_sections(two)
        self.assertIn("sendrecv", attributes(media[0]))
        self.assertIn("recvonly", attributes(media[1]))
        video = audio.replace("m=audio", "m=video").replace("a=mid:0", "a=mid:2")
        session, media = answer_sections(head.replace("BUNDLE 0 1", "BUNDLE 0 2 1") + audio + video + data)
        self.assertTrue(media[1][0].startswith("m=video 0 "), media[1][0])
        self.assertIn("group:BUNDLE 0 1", attributes(session))
        no_direction = audio.replace("a=sendrecv\r\n", "")
        _, media = answer_sections(head + no_direction + data)
        self.assertEqual([m[0].split()[0] for m in media], ["m=application"])


if __name__ == "__main__":
    unittest.main()
