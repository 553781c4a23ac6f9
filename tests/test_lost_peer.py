"""The road of a lost peer and of a late answer, in real time with generous bounds."""

import os
import signal
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import netlab  # noqa: E402


def connected(client, server):
    client.wait_line(r"^client: ICE state changed: connected$")
    server.wait_line(r"^server: ICE state changed: connected$")
    client.wait_line(r"^rx 0$")


class LostPeer(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        netlab.require_namespaces()

    def run_parallel(self, *cases):
        errors = []

        def guard(case):
            try:
                case()
            except BaseException as e:  # reported on the main thread
                errors.append(e)

        threads = [threading.Thread(target=guard, args=(c,)) for c in cases]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        if errors:
            raise errors[0]

    def server_killed(self):
        lab = netlab.Lab("ks")
        try:
            client, server, _, _ = netlab.connect_pair(lab)
            connected(client, server)
            server.kill()
            killed = time.monotonic()
            i, t_disc, _ = client.wait_line(r"^client: ICE state changed: disconnected$", timeout=45)
            self.assertGreaterEqual(t_disc - killed, 28.0)
            self.assertLessEqual(t_disc - killed, 34.5)
            _, t_fail, _ = client.wait_line(r"^client: ICE state changed: failed$", timeout=30, start=i)
            self.assertGreaterEqual(t_fail - t_disc, 12.0)
            self.assertLessEqual(t_fail - t_disc, 20.0)
            time.sleep(1)
            self.assertIsNone(client.proc.poll(), "client ends by itself")
            self.assertNotIn("dc.onclose", client.texts())
        finally:
            lab.close()

    def client_killed(self):
        lab = netlab.Lab("kc")
        try:
            client, server, _, _ = netlab.connect_pair(lab)
            connected(client, server)
            client.kill()
            killed = time.monotonic()
            i, t_disc, _ = server.wait_line(r"^server: ICE state changed: disconnected$", timeout=45)
            self.assertGreaterEqual(t_disc - killed, 28.0)
            self.assertLessEqual(t_disc - killed, 34.5)
            _, t_fail, _ = server.wait_line(r"^server: ICE state changed: failed$", timeout=10, start=i)
            self.assertLessEqual(t_fail - t_disc, 4.5)
            tx_before = len([t for t in server.texts() if t.startswith("tx ")])
            time.sleep(2.5)
            tx_after = len([t for t in server.texts() if t.startswith("tx ")])
            self.assertGreater(tx_after, tx_before, "server goes on sending")
            self.assertIsNone(server.proc.poll())
            self.assertNotIn("dc.onclose", server.texts())
        finally:
            lab.close()

    def late_answer(self):
        lab = netlab.Lab("la")
        try:
            client, server, _, _ = netlab.connect_pair(lab, answer_delay=13.0)
            i, _, _ = server.wait_line(r"^server: ICE state changed: failed$", timeout=5)
            server.wait_line(r"^server: ICE state changed: connected$", timeout=15, start=i)
            client.wait_line(r"^client: ICE state changed: connected$", timeout=15)
            client.wait_line(r"^rx 0$", timeout=15)
        finally:
            lab.close()

    def test_lost_peers_and_late_answer(self):
        self.run_parallel(self.server_killed, self.client_killed, self.late_answer)


if __name__ == "__main__":
    unittest.main()
