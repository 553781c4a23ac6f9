"""Runs client and server in network namespaces of their own, carries the two signal
lines across as a user would, shows both sides' output for a few seconds, cleans up."""

import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests"))
import netlab  # noqa: E402


def main():
    seconds = float(os.environ.get("DEMO_SECONDS", "5"))
    netlab.require_namespaces()
    lab = netlab.Lab("demo")
    try:
        client, server, _, _ = netlab.connect_pair(lab)
        time.sleep(seconds)
        for name, program in (("client", client), ("server", server)):
            texts = program.texts()
            print(f"--- {name} ({len(texts)} lines) ---")
            shown = texts if len(texts) <= 24 else texts[:14] + ["..."] + texts[-8:]
            for t in shown:
                print(t if len(t) < 100 else t[:96] + " ...")
    finally:
        lab.close()


if __name__ == "__main__":
    main()
