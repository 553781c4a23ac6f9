#!/usr/bin/env bash
# Sets up a fresh machine, builds, and runs the two programs against each other.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/tools/common.sh"
trap 'give_back_to_user "$root/build"' EXIT
"$root/tools/setup.sh"
cmake -S "$root" -B "$root/build/demo" -DTESTBED_TESTS=OFF
cmake --build "$root/build/demo" -j "$(nproc)" --target client server
as_root env PYTHONDONTWRITEBYTECODE=1 CLIENT_BIN="$root/build/demo/client" \
  SERVER_BIN="$root/build/demo/server" DEMO_SECONDS="${DEMO_SECONDS:-5}" \
  /usr/bin/python3 "$root/tools/demo.py"
