"""Figures of the two programs in network namespaces (no pass or fail):
connection set-up times, delivery, send-time deviation from the 20 ms grid, CPU and
memory, delivery under 5% loss and after a 5 s outage."""

import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests"))
import netlab  # noqa: E402

DEBUG = {"RTC_LOG_DEBUG": "dtls"}


def proc_stats(pid):
    """CPU seconds of every thread so far (scheduler nanoseconds, finer than clock ticks)
    and peak resident memory in MB."""
    cpu = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        with open(f"/proc/{pid}/task/{task}/schedstat") as f:
            cpu += int(f.read().split()[0])
    with open(f"/proc/{pid}/status") as f:
        hwm = next(int(l.split()[1]) for l in f if l.startswith("VmHWM:"))
    return cpu / 1e9, hwm / 1024


def memory_split(pid):
    """Proportional and private resident memory: most of the RSS is shared library pages."""
    fields = {}
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 2 and parts[0].endswith(":") and parts[1].isdigit():
                fields[parts[0][:-1]] = int(parts[1])
    return fields.get("Pss", 0) / 1024, (fields.get("Private_Clean", 0) + fields.get("Private_Dirty", 0)) / 1024


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(round(p / 100 * (len(values) - 1))))]


def setup_times(runs):
    connected, handshake, opened = [], [], []
    for _ in range(runs):
        lab = netlab.Lab("bs")
        try:
            client, server, _, _ = netlab.connect_pair(lab, client_env=DEBUG, server_env=DEBUG)
            t0 = time.monotonic()  # the answer line has just been written to client
            _, t_c, _ = client.wait_line(r"ICE state changed: connected$")
            _, t_s, _ = server.wait_line(r"ICE state changed: connected$")
            _, t_d, _ = client.wait_line(r"dtls DEBUG: handshake done")
            _, t_o, _ = client.wait_line(r"^dc\.onopen$")
            connected.append((max(t_c, t_s) - t0) * 1000)
            handshake.append((t_d - t0) * 1000)
            opened.append((t_o - t0) * 1000)
        finally:
            lab.close()
    print(f"set-up over {runs} runs, from writing the answer line (median / max, ms):")
    for name, values in (("both connected", connected), ("DTLS handshake done", handshake),
                         ("dc.onopen", opened)):
        print(f"  {name:22s} {statistics.median(values):7.1f} / {max(values):7.1f}")


def grid_deviation(lab, ns, seconds):
    dev = lab.exec(ns, "ip", "-o", "link").stdout.split("\n")[1].split(":")[1].strip().split("@")[0]
    cap = subprocess.Popen(["ip", "netns", "exec", ns, "tcpdump", "-i", dev, "-tt", "-n", "-l", "-q",
                            "udp and greater 1100"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    time.sleep(seconds)
    cap.terminate()
    out = cap.communicate()[0]
    stamps = [float(l.split()[0]) for l in out.splitlines() if l and l[0].isdigit()]
    if len(stamps) < 10:
        return None
    t0 = stamps[0]
    devs = [abs((t - t0) - round((t - t0) / 0.02) * 0.02) * 1000 for t in stamps]
    return len(stamps), percentile(devs, 50), percentile(devs, 99), max(devs)


def traffic(seconds):
    lab = netlab.Lab("bt")
    try:
        client, server, _, _ = netlab.connect_pair(lab)
        client.wait_line(r"^rx 0$")
        cpu0 = {p: proc_stats(p.proc.pid)[0] for p in (client, server)}
        rx0 = len([t for t in client.texts() if t.startswith("rx ")])
        grid = grid_deviation(lab, lab.namespaces[1], seconds)
        rx = len([t for t in client.texts() if t.startswith("rx ")]) - rx0
        sent = seconds / 0.02
        print(f"traffic over {seconds} s: about {sent:.0f} sent, {rx} received ({rx / sent * 100:.1f}%)")
        if grid:
            n, p50, p99, mx = grid
            print(f"  send times off the 20 ms grid over {n} messages: p50 {p50:.3f} ms, p99 {p99:.3f} ms, "
                  f"max {mx:.3f} ms")
        for name, p in (("client", client), ("server", server)):
            cpu, rss = proc_stats(p.proc.pid)
            per_thousand = (cpu - cpu0[p]) / (sent / 1000)
            pss, private = memory_split(p.proc.pid)
            print(f"  {name}: {per_thousand:.3f} CPU s per 1000 messages "
                  f"({(cpu - cpu0[p]) / seconds * 100:.2f}% of a core), peak RSS {rss:.1f} MB "
                  f"(now PSS {pss:.1f} MB, private {private:.1f} MB)")

        ns = lab.namespaces[0]
        lab.exec(ns, "nft", "add table inet bench { chain input { type filter hook input priority 0; "
                     "meta l4proto udp numgen random mod 100 < 5 drop; }; }")
        before = len([t for t in client.texts() if t.startswith("rx ")])
        time.sleep(seconds / 2)
        got = len([t for t in client.texts() if t.startswith("rx ")]) - before
        print(f"  under 5% loss: {got} of about {seconds / 2 / 0.02:.0f} received ({got / (seconds / 2 / 0.02) * 100:.1f}%)")
        lab.exec(ns, "nft", "flush ruleset")
        lab.exec(ns, "nft", "add table inet bench { chain input { type filter hook input priority 0; "
                     "meta l4proto udp drop; }; }")
        time.sleep(5)
        lab.exec(ns, "nft", "flush ruleset")
        end = time.monotonic()
        n_before = len(client.lines)
        time.sleep(10)
        after = [t for t, text in client.lines[n_before:] if text.startswith("rx ")]
        first = f"{after[0] - end:.2f} s" if after else "never"
        # Messages sent at 50 a second: more than 500 in these 10 s are messages held back
        # during the outage and delivered late.
        print(f"  after a 5 s outage: first message {first} after its end; {len(after)} messages in the "
              f"next 10 s, so about {max(0, len(after) - 500)} arrived more than 1 s late")
    finally:
        lab.close()


def main():
    netlab.require_namespaces()
    setup_times(int(os.environ.get("BENCH_RUNS", "10")))
    traffic(int(os.environ.get("BENCH_SECONDS", "20")))


if __name__ == "__main__":
    main()
