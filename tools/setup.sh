#!/usr/bin/env bash
# Installs every Debian package the build, the tests, the fuzz targets and the demo need,
# on Debian 12 or Debian 13.
set -euo pipefail
source "$(dirname "$0")/common.sh"
as_root apt-get update
version=$(release_clang_version)
if [ -z "$version" ]; then
  echo "setup: this release's apt sources name no clang package" >&2
  exit 1
fi
packages=(
  build-essential cmake pkg-config
  "clang-$version" "libclang-rt-$version-dev"  # the sanitizer and fuzzer runtimes are only recommended
  libssl-dev libusrsctp-dev libsrtp2-dev libasio-dev zlib1g-dev libfmt-dev
  libboost-stacktrace-dev libgtest-dev
  iproute2 nftables python3 python3-aiortc tcpdump
)
apt_install "${packages[@]}"
