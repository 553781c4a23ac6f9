"""An independent WebRTC peer on Debian's python3-aiortc, speaking the programs' signal lines.

  answer [--script ITEMS]   answers an offer read from stdin and sends on every incoming channel
  offer [--channels N] [--audio]   offers N channels and/or an Opus track (one set of ICE
                                   credentials for both), reads the answer from stdin

Run it as /usr/bin/python3, which sees Debian's packages. Lines on stdout:
  "offer = B64" / "answer = B64", "ice STATE", "connection STATE", "channel LABEL",
  "open LABEL", "tx LABEL INDEX KIND SIZE", "closed LABEL", "rx LABEL COUNT", "audio FRAME",
  "track KIND", "frames KIND COUNT".
"""

import argparse
import asyncio
import fractions
import math
import os
import re
import sys

import av
from aiortc import MediaStreamTrack, RTCConfiguration, RTCPeerConnection, RTCSessionDescription
from aiortc.codecs import CODECS

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import netlab  # noqa: E402

INTERVAL = 0.020
RATE = 48000
FRAME = 960  # 20 ms at 48 kHz


def say(*items):
    print(*items, flush=True)


def parse_script(text):
    """ITEMS: comma-separated "bin:SIZE[xCOUNT]", "text:SIZE[xCOUNT]", "wait:MS", "close".
    Messages go out one per 20 ms tick."""
    steps = []
    for item in text.split(","):
        m = re.fullmatch(r"(bin|text):(\d+)(?:x(\d+))?", item)
        if m:
            steps += [(m.group(1), int(m.group(2)))] * int(m.group(3) or 1)
        elif re.fullmatch(r"wait:\d+", item):
            steps.append(("wait", int(item[5:])))
        elif item == "close":
            steps.append(("close", 0))
        else:
            raise SystemExit(f"bad script item {item!r}")
    return steps


def force_opus_111():
    # The programs know Opus only as payload type 111; aiortc would say 96.
    for codec in CODECS["audio"]:
        if codec.mimeType.lower() == "audio/opus":
            codec.payloadType = 111


class SineTrack(MediaStreamTrack):
    """A quiet 440 Hz tone, 20 ms frames paced in real time."""

    kind = "audio"

    def __init__(self):
        super().__init__()
        self.pts = 0
        self.start = None

    async def recv(self):
        loop = asyncio.get_running_loop()
        if self.start is None:
            self.start = loop.time()
        delay = self.start + self.pts / RATE - loop.time()
        if delay > 0:
            await asyncio.sleep(delay)
        frame = av.AudioFrame(format="s16", layout="mono", samples=FRAME)
        tone = (int(3000 * math.sin(2 * math.pi * 440 * (self.pts + n) / RATE)) for n in range(FRAME))
        frame.planes[0].update(b"".join(v.to_bytes(2, "little", signed=True) for v in tone))
        frame.sample_rate = RATE
        frame.pts = self.pts
        frame.time_base = fractions.Fraction(1, RATE)
        if self.pts % (FRAME * 50) == 0:
            say("audio", self.pts // FRAME)
        self.pts += FRAME
        return frame


def single_credentials(sdp):
    """aiortc 1.4 gives every bundled section its own ICE credentials and candidates, which
    the stack under test refuses; a max-bundle offer carries the first section's in all."""
    sections = re.split(r"(?=^m=)", sdp, flags=re.M)
    first = sections[1]
    ice = [ln for ln in first.split("\r\n")
           if re.match(r"a=(ice-ufrag|ice-pwd|candidate|end-of-candidates)", ln)]
    port = re.match(r"m=\S+ (\d+)", first).group(1)
    out = sections[:2]
    for section in sections[2:]:
        lines = [ln for ln in section.split("\r\n")
                 if not re.match(r"a=(ice-ufrag|ice-pwd|candidate|end-of-candidates)", ln)]
        lines[0] = re.sub(r"^(m=\S+ )\d+", r"\g<1>" + port, lines[0])
        body = [ln for ln in lines if ln]
        out.append("\r\n".join(body + ice) + "\r\n")
    return "".join(out)


async def read_signal():
    line = await asyncio.get_running_loop().run_in_executor(None, sys.stdin.readline)
    if not line:
        raise SystemExit("EOF before the signal line")
    d = netlab.decode_signal_text(line.strip())
    return RTCSessionDescription(sdp=d["sdp"], type=d["type"].lower())


def sha256_fingerprint_only(sdp):
    """aiortc 1.11 announces its certificate by three digests, which the programs refuse as
    several different fingerprints; 1.4 and browsers announce one sha-256 line."""
    lines = sdp.split("\r\n")
    return "\r\n".join(ln for ln in lines
                       if not ln.startswith("a=fingerprint:") or ln.startswith("a=fingerprint:sha-256 "))


def print_signal(prefix, desc):
    say(prefix, netlab.encode_signal({"type": desc.type, "sdp": sha256_fingerprint_only(desc.sdp)}))


def watch_states(pc):
    @pc.on("iceconnectionstatechange")
    def ice_changed():
        say("ice", pc.iceConnectionState)

    @pc.on("connectionstatechange")
    def connection_changed():
        say("connection", pc.connectionState)


async def send_steps(channel, steps):
    index = 0
    for kind, value in steps:
        await asyncio.sleep(INTERVAL)
        if kind == "wait":
            await asyncio.sleep(value / 1000)
        elif kind == "close":
            channel.close()
            say("closed", channel.label)
            return
        else:
            channel.send(bytes(value) if kind == "bin" else "x" * value)
            say("tx", channel.label, index, kind, value)
            index += 1


async def send_forever(channel):
    loop = asyncio.get_running_loop()
    start = loop.time()
    index = 0
    while channel.readyState == "open":
        index += 1
        await asyncio.sleep(max(0, start + index * INTERVAL - loop.time()))
        channel.send(bytes(2000))
        say("tx", channel.label, index - 1, "bin", 2000)


async def drain(track):
    frames = 0
    while True:
        await track.recv()
        frames += 1
        if frames % 50 == 1:
            say("frames", track.kind, frames)


async def answer(args):
    force_opus_111()
    pc = RTCPeerConnection(RTCConfiguration(iceServers=[]))
    watch_states(pc)
    steps = parse_script(args.script) if args.script else None

    @pc.on("datachannel")
    def channel_arrived(channel):
        say("channel", channel.label)

        def start():
            say("open", channel.label)
            asyncio.ensure_future(send_steps(channel, steps) if steps else send_forever(channel))

        if channel.readyState == "open":
            start()
        else:
            channel.on("open", start)

    @pc.on("track")
    def track_arrived(track):
        say("track", track.kind)
        asyncio.ensure_future(drain(track))

    await pc.setRemoteDescription(await read_signal())
    await pc.setLocalDescription(await pc.createAnswer())
    print_signal("answer =", pc.localDescription)
    await asyncio.Event().wait()


async def offer(args):
    force_opus_111()
    pc = RTCPeerConnection(RTCConfiguration(iceServers=[]))
    watch_states(pc)
    counts = {}
    for n in range(args.channels):
        channel = pc.createDataChannel("dc" if n == 0 else f"dc{n}", ordered=False, maxRetransmits=0)
        counts[channel.label] = 0

        def opened(label=channel.label):
            say("open", label)

        def received(message, label=channel.label):
            counts[label] += 1

        def closed(label=channel.label):
            say("closed", label)

        channel.on("open", opened)
        channel.on("message", received)
        channel.on("close", closed)
    if args.audio:
        pc.addTrack(SineTrack())
    await pc.setLocalDescription(await pc.createOffer())
    desc = pc.localDescription
    if args.audio and args.channels:
        desc = RTCSessionDescription(sdp=single_credentials(desc.sdp), type=desc.type)
    print_signal("offer =", desc)
    await pc.setRemoteDescription(await read_signal())
    while True:
        await asyncio.sleep(1)
        for label, count in counts.items():
            say("rx", label, count)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=["answer", "offer"])
    parser.add_argument("--script", help="answer: what to send on each incoming channel")
    parser.add_argument("--channels", type=int, default=1, help="offer: channels to open")
    parser.add_argument("--audio", action="store_true", help="offer: send Opus at payload type 111")
    args = parser.parse_args()
    try:
        asyncio.run(answer(args) if args.mode == "answer" else offer(args))
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
