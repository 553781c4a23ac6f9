"""A minute on a clean link: every message sent is received, and the sender never
gets ahead of the 20 ms grid of its ticker."""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import netlab  # noqa: E402

SECONDS = float(os.environ.get("LONG_RUN_SECONDS", "60"))


class LongRun(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        netlab.require_namespaces()

    def setUp(self):
        self.lab = netlab.Lab("lr")

    def tearDown(self):
        self.lab.close()

    def test_every_message_arrives_and_none_early(self):
        client, server, _, _ = netlab.connect_pair(self.lab)
        _, t_arrived, _ = server.wait_line(r"^ondatachannel$")
        time.sleep(SECONDS)
        tx = [(t, int(text.split()[1])) for t, text in list(server.lines) if text.startswith("tx ")]
        self.assertGreater(len(tx), SECONDS / 1.2)
        # The ticker is made after the channel arrived, so by any moment no more
        # messages have gone than whole periods have passed since then.
        for t, index in tx:
            self.assertLessEqual(index + 1, (t - t_arrived) / 0.020 + 1, (t - t_arrived, index))
        last_time, last_index = tx[-1]
        time.sleep(1.0)
        rx = [int(text[3:]) for text in client.texts() if text.startswith("rx ")]
        self.assertEqual(rx, list(range(len(rx))))
        self.assertGreaterEqual(len(rx), last_index + 1, "a message sent on a clean link was lost")
        self.assertNotIn("dc.onclose", client.texts() + server.texts())


if __name__ == "__main__":
    unittest.main()
