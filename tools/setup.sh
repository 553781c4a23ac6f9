#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the demo need.
set -euo pipefail
packages=(
  build-essential cmake pkg-config clang-14
  libssl-dev libusrsctp-dev libsrtp2-dev libasio-dev zlib1g-dev libfmt-dev
  libboost-stacktrace-dev libgtest-dev
  iproute2 nftables python3-aiortc tcpdump
)
sudo=()
if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update
"${sudo[@]}" apt-get install -y --no-install-recommends "${packages[@]}"
