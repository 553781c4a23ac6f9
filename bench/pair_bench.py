"""Figures of the two programs in network namespaces (no pass or fail):
connection set-up times, delivery and its one-way delay, send-time deviation from the
20 ms grid, CPU, wake-ups and memory, delivery under 5% loss and after a 5 s outage.

Usage: pair_bench.py [BUILD_DIR ...]. With several builds (for instance the one before
a change and the one after it) every figure is taken for each in the same run: the
set-up runs alternate, and the traffic of all pairs runs at the same time, so the
machine's noise falls on each alike."""

import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests"))
import netlab  # noqa: E402

DEBUG = {"RTC_LOG_DEBUG": "dtls"}


def wakeups(pid):
    """Voluntary context switches of every thread so far: each is one sleep, ended by one wake-up."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/status") as f:
                total += next(int(l.split()[1]) for l in f if l.startswith("voluntary_ctxt_switches:"))
        except (FileNotFoundError, ProcessLookupError):  # a callback thread that has just ended
            pass
    return total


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


def use_build(build):
    netlab.CLIENT = os.path.join(build, "client")
    netlab.SERVER = os.path.join(build, "server")


def setup_times(builds, runs):
    figures = {b: ([], [], []) for b in builds}
    for _ in range(runs):
        for index, build in enumerate(builds):
            use_build(build)
            connected, handshake, opened = figures[build]
            lab = netlab.Lab(f"bs{index}")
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
    print(f"set-up over {runs} runs each, from writing the answer line (median / max, ms):")
    for build in builds:
        print(f"  {build}:")
        for name, values in zip(("both connected", "DTLS handshake done", "dc.onopen"), figures[build]):
            print(f"    {name:22s} {statistics.median(values):7.1f} / {max(values):7.1f}")


def capture(lab, ns, expression):
    """tcpdump on the namespace's veth, time stamps in the clock of time.time()."""
    dev = lab.exec(ns, "ip", "-o", "link").stdout.split("\n")[1].split(":")[1].strip().split("@")[0]
    return subprocess.Popen(["ip", "netns", "exec", ns, "tcpdump", "-i", dev, "-tt", "-n", "-l", "-q", expression],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)


def stamps_of(cap):
    cap.terminate()
    out = cap.communicate()[0]
    return [float(l.split()[0]) for l in out.splitlines() if l and l[0].isdigit()]


def grid_deviation(stamps):
    if len(stamps) < 10:
        return None
    t0 = stamps[0]
    devs = [abs((t - t0) - round((t - t0) / 0.02) * 0.02) * 1000 for t in stamps]
    return len(stamps), percentile(devs, 50), percentile(devs, 99), max(devs)


def delivery_delays(sent, received):
    """For each "rx" line, the time since the first chunk of its message left the server's
    socket: the latest such chunk before the line (messages are 20 ms apart, the delay far less)."""
    delays, j = [], 0
    for t in received:
        while j + 1 < len(sent) and sent[j + 1] <= t:
            j += 1
        if sent and sent[j] <= t and t - sent[j] < 0.015:
            delays.append((t - sent[j]) * 1000)
    return delays


def rx_count(client):
    return len([t for t in client.texts() if t.startswith("rx ")])


def traffic(builds, seconds):
    labs, pairs = [], []
    try:
        for i, build in enumerate(builds):
            use_build(build)
            lab = netlab.Lab(f"bt{i}")
            labs.append(lab)
            client, server, _, _ = netlab.connect_pair(lab)
            pairs.append((client, server))
        for client, _ in pairs:
            client.wait_line(r"^rx 0$")
        wall = time.time() - time.monotonic()  # the reader's monotonic stamps to tcpdump's clock
        start = []
        for lab, (client, server) in zip(labs, pairs):
            procs = (client, server)
            start.append(({p: proc_stats(p.proc.pid)[0] for p in procs}, {p: wakeups(p.proc.pid) for p in procs},
                          rx_count(client), len(client.lines),
                          capture(lab, lab.namespaces[1], "udp and greater 1100")))
        # The server's namespace is the second: its outgoing first chunks are the send times.
        time.sleep(seconds)
        sent = seconds / 0.02
        print(f"traffic over {seconds} s, all pairs at once, about {sent:.0f} messages sent by each:")
        for build, lab, (client, server), (cpu0, wake0, rx0, line0, cap) in zip(builds, labs, pairs, start):
            stamps = stamps_of(cap)
            rx = rx_count(client) - rx0
            received = [t + wall for t, text in client.lines[line0:] if text.startswith("rx ")]
            print(f"  {build}: {rx} received ({rx / sent * 100:.1f}%)")
            grid = grid_deviation(stamps)
            if grid:
                n, p50, p99, mx = grid
                print(f"    send times off the 20 ms grid over {n} messages: p50 {p50:.3f} ms, p99 {p99:.3f} ms, "
                      f"max {mx:.3f} ms")
            delays = delivery_delays(stamps, received)
            if delays:
                print(f"    one-way delay, first chunk on the server's veth to the client's rx line, over "
                      f"{len(delays)} messages: p50 {percentile(delays, 50):.3f} ms, p99 {percentile(delays, 99):.3f} ms")
            for name, p in (("client", client), ("server", server)):
                cpu, rss = proc_stats(p.proc.pid)
                per_thousand = (cpu - cpu0[p]) / (sent / 1000)
                wakes = (wakeups(p.proc.pid) - wake0[p]) / seconds
                threads = len(os.listdir(f"/proc/{p.proc.pid}/task"))
                pss, private = memory_split(p.proc.pid)
                print(f"    {name}: {per_thousand:.3f} CPU s per 1000 messages "
                      f"({(cpu - cpu0[p]) / seconds * 100:.2f}% of a core), {wakes:.0f} wake-ups/s over "
                      f"{threads} threads, peak RSS {rss:.1f} MB (now PSS {pss:.1f} MB, private {private:.1f} MB)")

        befores = []
        for lab, (client, _) in zip(labs, pairs):
            lab.exec(lab.namespaces[0], "nft", "add table inet bench { chain input { type filter hook input priority 0; "
                     "meta l4proto udp numgen random mod 100 < 5 drop; }; }")
            befores.append(rx_count(client))
        time.sleep(seconds / 2)
        for build, (client, _), before in zip(builds, pairs, befores):
            got = rx_count(client) - before
            print(f"  {build}: under 5% loss: {got} of about {seconds / 2 / 0.02:.0f} received "
                  f"({got / (seconds / 2 / 0.02) * 100:.1f}%)")
        for lab in labs:
            ns = lab.namespaces[0]
            lab.exec(ns, "nft", "flush ruleset")
            lab.exec(ns, "nft", "add table inet bench { chain input { type filter hook input priority 0; "
                         "meta l4proto udp drop; }; }")
        time.sleep(5)
        ends, n_befores = [], []
        for lab, (client, _) in zip(labs, pairs):
            lab.exec(lab.namespaces[0], "nft", "flush ruleset")
            ends.append(time.monotonic())
            n_befores.append(len(client.lines))
        time.sleep(10)
        for build, (client, _), end, n_before in zip(builds, pairs, ends, n_befores):
            after = [t for t, text in client.lines[n_before:] if text.startswith("rx ")]
            first = f"{after[0] - end:.2f} s" if after else "never"
            # Messages sent at 50 a second: more than 500 in these 10 s are messages held back
            # during the outage and delivered late.
            print(f"  {build}: after a 5 s outage: first message {first} after its end; {len(after)} messages in "
                  f"the next 10 s, so about {max(0, len(after) - 500)} arrived more than 1 s late")
    finally:
        for lab in labs:
            lab.close()


def main():
    netlab.require_namespaces()
    builds = sys.argv[1:] or [os.path.dirname(netlab.CLIENT)]
    setup_times(builds, int(os.environ.get("BENCH_RUNS", "10")))
    traffic(builds, int(os.environ.get("BENCH_SECONDS", "20")))


if __name__ == "__main__":
    main()
