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
import re
import subprocess
import sys
import threading
import time

SKIP = 77
_links = itertools.count()
CLIENT = os.environ.get("CLIENT_BIN", "build/normal/client")
SERVER = os.environ.get("SERVER_BIN", "build/normal/server")
PYTHON = "/usr/bin/python3"  # the interpreter that sees Debian's python3-aiortc
AIORTC_PEER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "aiortc_peer.py")
SDP_DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", "sdp")


def run(*args, check=True, **kw):
    """Runs a command; when `check` and it fails, the error names the command and its stderr."""
    result = subprocess.run(list(args), capture_output=True, text=True, **kw)
    if check and result.returncode != 0:
        raise RuntimeError(f"`{' '.join(args)}` exited with status {result.returncode}: "
                           f"{(result.stderr or result.stdout).strip() or '(no output)'}")
    return result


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
        self.addresses = {}  # of the namespaces that linked_pair joined
        atexit.register(self.close)

    def namespace(self, name):
        ns = f"{self.tag}{name}"
        run("ip", "netns", "add", ns)
        self.namespaces.append(ns)
        self.exec(ns, "ip", "link", "set", "lo", "up")
        return ns

    def exec(self, ns, *args, check=True):
        return run("ip", "netns", "exec", ns, *args, check=check)

    def link(self, ns_a, addr_a, ns_b, addr_b):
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

    def start_aiortc(self, ns, *args):
        """The independent aiortc peer (tests/aiortc_peer.py) with these arguments."""
        return self.start(ns, PYTHON, args=("-u", AIORTC_PEER, *args))

    def linked_pair(self, names=("a", "b")):
        """Two namespaces joined by a veth pair (10.99.N.1 and 10.99.N.2)."""
        a = self.namespace(names[0])
        b = self.namespace(names[1])
        net = 10 + os.getpid() % 200
        self.link(a, f"10.99.{net}.1/24", b, f"10.99.{net}.2/24")
        self.addresses[a], self.addresses[b] = f"10.99.{net}.1", f"10.99.{net}.2"
        return a, b

    def close(self):
        """Also fails when a sanitizer reported anything in a program's standard error."""
        reports = []
        for p in self.processes:
            p.kill()
            report = p.sanitizer_report()
            if report:
                reports.append(report)
        self.processes = []
        for ns in self.namespaces:
            run("ip", "netns", "del", ns, check=False)
        self.namespaces = []
        if reports:
            raise AssertionError("sanitizer report:\n" + "\n".join(reports))


class Program:
    """A running program: its standard output is read line by line with time stamps."""

    def __init__(self, argv, env=None):
        full_env = dict(os.environ)
        full_env.update(env or {})
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=full_env)
        self.lines = []  # (monotonic time, text)
        self._new = threading.Condition()
        self._stdout_ended = False
        self.stderr = b""  # grows while the program runs
        self._readers = [threading.Thread(target=self._read_stdout, daemon=True),
                         threading.Thread(target=self._read_stderr, daemon=True)]
        for reader in self._readers:
            reader.start()

    def _read_stdout(self):
        try:
            for raw in self.proc.stdout:
                with self._new:
                    self.lines.append((time.monotonic(), raw.decode("utf-8", "replace").rstrip("\n")))
                    self._new.notify_all()
        except (OSError, ValueError):  # closed by kill()
            pass
        with self._new:
            self._stdout_ended = True
            self._new.notify_all()

    def _read_stderr(self):
        try:
            for chunk in iter(lambda: self.proc.stderr.read1(4096), b""):
                with self._new:
                    self.stderr += chunk
        except (OSError, ValueError):  # closed by kill()
            pass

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
                # Every line the program wrote has been seen once its output has ended.
                if remaining <= 0 or self._stdout_ended:
                    raise AssertionError(f"no line matching {pattern!r} within {timeout} s; got:\n"
                                         + "\n".join(t for _, t in self.lines[-30:])
                                         + "\nstderr: " + self.stderr.decode("utf-8", "replace"))
                self._new.wait(min(remaining, 0.2))

    def wait_count(self, pattern, count, timeout=20.0):
        """Waits until `count` lines match `pattern`."""
        rx = re.compile(pattern)
        deadline = time.monotonic() + timeout
        with self._new:
            while True:
                found = sum(1 for _, t in self.lines if rx.search(t))
                if found >= count:
                    return
                remaining = deadline - time.monotonic()
                if remaining <= 0 or self._stdout_ended:
                    raise AssertionError(f"{found} of {count} lines matching {pattern!r} "
                                         f"within {timeout} s; last lines:\n"
                                         + "\n".join(t for _, t in self.lines[-30:]))
                self._new.wait(min(remaining, 0.2))

    def texts(self):
        with self._new:
            return [t for _, t in self.lines]

    def send(self, data):
        self.proc.stdin.write(data if isinstance(data, bytes) else data.encode())
        self.proc.stdin.flush()

    def close_stdin(self):
        self.proc.stdin.close()

    def wait_exit(self, timeout=20.0):
        """The exit status, once everything the program wrote has been read."""
        code = self.proc.wait(timeout)
        for reader in self._readers:
            reader.join(timeout)
        return code

    def sanitizer_report(self):
        text = self.stderr.decode("utf-8", "replace")
        for marker in ("WARNING: ThreadSanitizer", "ERROR: AddressSanitizer", "runtime error:",
                       "ERROR: LeakSanitizer"):
            at = text.find(marker)
            if at >= 0:
                return text[at:at + 4000]
        return None

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        for reader in self._readers:  # what the program wrote before it died, sanitizer reports included
            reader.join(2.0)
        for stream in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
            try:
                stream.close()
            except OSError:
                pass


def decode_signal(line, prefix):
    assert line.startswith(prefix + " "), line
    return decode_signal_text(line[len(prefix) + 1:])


def decode_signal_text(text):
    """The description in the Base64 text of a signal line (the part after its prefix)."""
    return json.loads(base64.b64decode(text, validate=True))


def carry(source, prefix, target, timeout=20.0):
    """Waits for `source`'s signal line after `prefix` and types its Base64 text into
    `target`; returns the line."""
    _, _, line = source.wait_line("^" + re.escape(prefix) + " ", timeout)
    target.send(line[len(prefix) + 1:] + "\n")
    return line


def encode_signal(description):
    text = json.dumps(description, separators=(",", ":"))
    return base64.b64encode(text.encode()).decode()


def signal_line(type_, sdp):
    """The signal line of a description, as a program reads it."""
    return encode_signal({"type": type_, "sdp": sdp}) + "\n"


def sdp_fixture(name):
    """A captured session description from tests/data/sdp, its line ends as they are."""
    with open(os.path.join(SDP_DATA, name), encoding="utf-8", newline="") as f:
        return f.read()


def edited_signal(text, edit):
    """The Base64 text of a signal line with its SDP text changed by `edit`, if given."""
    if edit is None:
        return text
    description = decode_signal_text(text)
    description["sdp"] = edit(description["sdp"])
    return encode_signal(description)


def connect_pair(lab, client_env=None, server_env=None, answer_delay=0.0, edit_offer=None, edit_answer=None):
    """client and server in namespaces of their own, joined by a veth pair; the two
    signal lines carried across (the answer after `answer_delay` seconds), their SDP
    texts changed on the way by `edit_offer` and `edit_answer` when given.
    Returns (client, server, offer, answer) as the programs printed them."""
    ca, sa = lab.linked_pair(("c", "s"))
    client = lab.start(ca, CLIENT, client_env)
    _, _, offer_line = client.wait_line(r"^offer = ")
    client.wait_line(r"^answer\?$")
    server = lab.start(sa, SERVER, server_env)
    server.wait_line(r"^offer\?$")
    server.send(edited_signal(offer_line[len("offer = "):], edit_offer) + "\n")
    _, _, answer_line = server.wait_line(r"^answer = ")
    time.sleep(answer_delay)
    client.send(edited_signal(answer_line[len("answer = "):], edit_answer) + "\n")
    return client, server, offer_line, answer_line


def client_against_aiortc(lab, *peer_args):
    """client and the aiortc answerer (tests/aiortc_peer.py answer PEER_ARGS) in namespaces
    of their own, the two signal lines carried across. Returns (client, peer)."""
    ca, pa = lab.linked_pair(("c", "p"))
    client = lab.start(ca, CLIENT)
    peer = lab.start_aiortc(pa, "answer", *peer_args)
    carry(client, "offer =", peer)
    client.wait_line(r"^answer\?$")
    carry(peer, "answer =", client, timeout=30)
    return client, peer


def aiortc_against_server(lab, *peer_args):
    """The aiortc offerer (tests/aiortc_peer.py offer PEER_ARGS) and server in namespaces of
    their own, the two signal lines carried across. Returns (peer, server, offer line)."""
    pa, sa = lab.linked_pair(("p", "s"))
    peer = lab.start_aiortc(pa, "offer", *peer_args)
    server = lab.start(sa, SERVER)
    server.wait_line(r"^offer\?$")
    offer = carry(peer, "offer =", server, timeout=30)
    carry(server, "answer =", peer, timeout=30)
    return peer, server, offer
