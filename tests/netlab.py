"""Network namespaces and program drivers for the end-to-end tests.

Every test builds its own namespaces (joined by veth pairs), runs the real programs
inside them and removes everything on the way out, also when it fails. Traffic stays
inside those namespaces.
"""

import atexit
import base64
import itertools
import json
import os
import queue
import re
import subprocess
import sys
import threading
import time

SKIP = 77
_links = itertools.count()
CLIENT = os.environ.get("CLIENT_BIN", "build/normal/client")
SERVER = os.environ.get("SERVER_BIN", "build/normal/server")


def run(*args, check=True, **kw):
    return subprocess.run(list(args), check=check, capture_output=True, text=True, **kw)


def require_namespaces():
    """Skips the test (exit 77) when this machine can't make network namespaces."""
    if os.geteuid() != 0:
        print("skipped: network namespaces need root here (ip netns)")
        sys.exit(SKIP)
    probe = f"probe{os.getpid()}"
    if run("ip", "netns", "add", probe, check=False).returncode != 0:
        print("skipped: ip netns add is not permitted")
        sys.exit(SKIP)
    run("ip", "netns", "del", probe, check=False)


class Lab:
    """A set of namespaces; removed at exit whatever happens."""

    def __init__(self, tag):
        self.tag = f"{tag}{os.getpid() % 100000}"
        self.namespaces = []
        self.processes = []
        atexit.register(self.close)

    def namespace(self, name):
        ns = f"{self.tag}{name}"
        run("ip", "netns", "add", ns)
        self.namespaces.append(ns)
        self.exec(ns, "ip", "link", "set", "lo", "up")
        return ns

    def exec(self, ns, *args, check=True):
        return run("ip", "netns", "exec", ns, *args, check=check)

    def link(self, ns_a, addr_a, ns_b, addr_b, v6=None):
        """A veth pair between two namespaces (or inside one when both are the same)."""
        n = next(_links)
        a, b = f"va{os.getpid() % 10000}x{n}", f"vb{os.getpid() % 10000}x{n}"
        run("ip", "link", "add", a, "netns", ns_a, "type", "veth", "peer", "name", b, "netns", ns_b)
        for ns, dev, addr in ((ns_a, a, addr_a), (ns_b, b, addr_b)):
            if addr:
                self.exec(ns, "ip", "addr", "add", addr, "dev", dev)
            self.exec(ns, "ip", "link", "set", dev, "up")
            # Multicast DNS between namespaces needs a route for the group.
            self.exec(ns, "ip", "route", "add", "224.0.0.0/4", "dev", dev, check=False)
        return a, b

    def start(self, ns, binary, env=None, args=()):
        p = Program(["ip", "netns", "exec", ns, binary, *args], env)
        self.processes.append(p)
        return p

    def close(self):
        for p in self.processes:
            p.kill()
        self.processes = []
        for ns in self.namespaces:
            run("ip", "netns", "del", ns, check=False)
        self.namespaces = []


class Program:
    """A running program: its standard output is read line by line with time stamps."""

    def __init__(self, argv, env=None):
        full_env = dict(os.environ)
        full_env.update(env or {})
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=full_env)
        self.lines = []  # (monotonic time, text)
        self._new = threading.Condition()
        self.stderr = b""
        threading.Thread(target=self._read_stdout, daemon=True).start()
        threading.Thread(target=self._read_stderr, daemon=True).start()

    def _read_stdout(self):
        for raw in self.proc.stdout:
            with self._new:
                self.lines.append((time.monotonic(), raw.decode("utf-8", "replace").rstrip("\n")))
                self._new.notify_all()
        with self._new:
            self._new.notify_all()

    def _read_stderr(self):
        self.stderr = self.proc.stderr.read()

    def wait_line(self, pattern, timeout=20.0, start=0):
        """The first line from index `start` on matching `pattern`: (index, time, text)."""
        rx = re.compile(pattern)
        deadline = time.monotonic() + timeout
        with self._new:
            while True:
                for i in range(start, len(self.lines)):
                    if rx.search(self.lines[i][1]):
                        return i, self.lines[i][0], self.lines[i][1]
                remaining = deadline - time.monotonic()
                if remaining <= 0 or (self.proc.poll() is not None and not self._alive_reader()):
                    raise AssertionError(f"no line matching {pattern!r} within {timeout} s; got:\n"
                                         + "\n".join(t for _, t in self.lines[-30:])
                                         + "\nstderr: " + self.stderr.decode("utf-8", "replace"))
                self._new.wait(min(remaining, 0.2))

    def _alive_reader(self):
        return not self.proc.stdout.closed and self.proc.poll() is None

    def texts(self):
        with self._new:
            return [t for _, t in self.lines]

    def send(self, data):
        self.proc.stdin.write(data if isinstance(data, bytes) else data.encode())
        self.proc.stdin.flush()

    def close_stdin(self):
        self.proc.stdin.close()

    def wait_exit(self, timeout=20.0):
        code = self.proc.wait(timeout)
        time.sleep(0.1)
        return code

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        for stream in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
            try:
                stream.close()
            except OSError:
                pass


def decode_signal(line, prefix):
    assert line.startswith(prefix + " "), line
    return json.loads(base64.b64decode(line[len(prefix) + 1:]))


def encode_signal(description):
    text = json.dumps(description, separators=(",", ":"))
    return base64.b64encode(text.encode()).decode()


def connect_pair(lab, client_env=None, server_env=None, answer_delay=0.0):
    """client and server in namespaces of their own, joined by a veth pair; the two
    signal lines carried across (the answer after `answer_delay` seconds).
    Returns (client, server, offer, answer)."""
    ca = lab.namespace("c")
    sa = lab.namespace("s")
    net = 10 + os.getpid() % 200
    lab.link(ca, f"10.99.{net}.1/24", sa, f"10.99.{net}.2/24")
    client = lab.start(ca, CLIENT, client_env)
    _, _, offer_line = client.wait_line(r"^offer = ")
    client.wait_line(r"^answer\?$")
    server = lab.start(sa, SERVER, server_env)
    server.wait_line(r"^offer\?$")
    server.send(offer_line[len("offer = "):] + "\n")
    _, _, answer_line = server.wait_line(r"^answer = ")
    time.sleep(answer_delay)
    client.send(answer_line[len("answer = "):] + "\n")
    return client, server, offer_line, answer_line
