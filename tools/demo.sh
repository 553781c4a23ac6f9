#!/usr/bin/env bash
# Sets up a fresh machine, builds, and runs the two programs against each other.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/setup.sh"
cmake -S "$root" -B "$root/build/demo" -DTESTBED_TESTS=OFF
cmake --build "$root/build/demo" -j "$(nproc)" --target client server
sudo=()
if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
"${sudo[@]}" env CLIENT_BIN="$root/build/demo/client" SERVER_BIN="$root/build/demo/server" \
  /usr/bin/python3 "$root/tools/demo.py"
