"""Figures for hostile descriptions through the two programs in network namespaces (no
pass or fail): how long `server` takes to refuse a 1 MiB text with a bad first line, and
what a description of 10 000 lines, nearly all of them candidates that never answer,
costs each program: the time to take it, the checks sent, CPU and peak memory over the
12 s of checks that follow."""

import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests"))
import netlab  # noqa: E402
from pair_bench import proc_stats  # noqa: E402

MIB = 1 << 20
LINES = 10000



def udp_sent(lab, ns):
    """UDP datagrams that the namespace has sent so far."""
    rows = [l.split() for l in lab.exec(ns, "cat", "/proc/net/snmp").stdout.splitlines() if l.startswith("Udp:")]
    return int(rows[1][rows[0].index("OutDatagrams")])


def with_unreachable_candidates(sdp, host):
    """The text with its own candidates replaced by ones on ports of `host` where nothing
    listens, as many as make it 10 000 lines."""
    lines = [l for l in sdp.split("\r\n")[:-1] if not l.startswith("a=candidate:")]
    at = next(i for i, l in enumerate(lines) if l.startswith("a=ice-pwd:")) + 1
    count = LINES - len(lines)
    candidates = [f"a=candidate:{k} 1 udp {2130706431 - k} {host} {20000 + k} typ host" for k in range(count)]
    return "\r\n".join(lines[:at] + candidates + lines[at:]) + "\r\n"


def refusal_times(lab, ns, runs):
    cases = [("an empty line (set-up and trace alone)", "\n"),
             ("1 MiB, first line \"hello=...\"", netlab.signal_line("offer", "hello=" + "x" * (MIB - 6))),
             ("1 MiB without any \"=\"", netlab.signal_line("offer", "x" * MIB))]
    print(f"server, from writing the line to the refusal on standard error (median / max of {runs}, ms):")
    for name, text in cases:
        times = []
        for _ in range(runs):
            server = lab.start(ns, netlab.SERVER)
            server.wait_line(r"^offer\?$")
            t0 = time.monotonic()
            server.send(text)
            while not server.stderr.startswith(b"panic: ") and server.proc.poll() is None:
                time.sleep(0.0005)
            times.append((time.monotonic() - t0) * 1000)
            server.wait_exit()
            server.kill()
        print(f"  {name:40s} {statistics.median(times):7.1f} / {max(times):7.1f}")


def checking_costs(lab, name, program, ns, text, ready_pattern):
    """What the program did with the description's line `text`, until 12 s after taking it."""
    sent0 = udp_sent(lab, ns)
    t0 = time.monotonic()
    program.send(text)
    _, t_ready, _ = program.wait_line(ready_pattern, timeout=30)
    cpu0, _ = proc_stats(program.proc.pid)
    time.sleep(12)
    cpu, rss = proc_stats(program.proc.pid)
    sent = udp_sent(lab, ns) - sent0
    print(f"  {name}: taken in {(t_ready - t0) * 1000:.0f} ms; in the next 12 s {sent} datagrams sent, "
          f"{cpu - cpu0:.2f} CPU s; peak RSS {rss:.1f} MB")


def ten_thousand_lines(lab, a, b, host):
    print(f"a description of {LINES} lines, its candidates never answering:")
    fixture = netlab.sdp_fixture("browser-offer-data.sdp")
    for name, sdp in (("server, a plain offer", fixture),
                      ("server, the offer of 10 000 lines", with_unreachable_candidates(fixture, host))):
        server = lab.start(a, netlab.SERVER)
        server.wait_line(r"^offer\?$")
        checking_costs(lab, name, server, a, netlab.signal_line("offer", sdp), r"^answer = ")
        server.kill()

    client = lab.start(a, netlab.CLIENT)
    _, _, offer = client.wait_line(r"^offer = ")
    client.wait_line(r"^answer\?$")
    server = lab.start(b, netlab.SERVER)
    server.wait_line(r"^offer\?$")
    server.send(offer[len("offer = "):] + "\n")
    _, _, answer = server.wait_line(r"^answer = ")
    server.kill()
    answer_sdp = netlab.decode_signal(answer, "answer =")["sdp"]
    checking_costs(lab, "client, the answer of 10 000 lines", client, a,
                   netlab.signal_line("answer", with_unreachable_candidates(answer_sdp, host)), r"ICE state changed: checking$")
    client.kill()


def main():
    netlab.require_namespaces()
    lab = netlab.Lab("hb")
    try:
        a, b = lab.linked_pair()
        refusal_times(lab, a, int(os.environ.get("BENCH_RUNS", "5")))
        # The other end of the link, where nothing listens.
        ten_thousand_lines(lab, a, b, lab.addresses[b])
    finally:
        lab.close()


if __name__ == "__main__":
    main()
