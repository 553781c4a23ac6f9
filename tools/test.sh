#!/usr/bin/env bash
# Sets up a fresh machine and runs every test: the normal build, the
# AddressSanitizer/UndefinedBehaviorSanitizer build, the ThreadSanitizer build, and a
# bounded fuzzing run. BUILD_ROOT moves the build folders (default: build/ in the
# checkout); THREAD_SANITIZER=0 leaves the ThreadSanitizer build out.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/tools/common.sh"
builds=${BUILD_ROOT:-$root/build}
trap 'give_back_to_user "$builds"' EXIT
export PYTHONDONTWRITEBYTECODE=1  # the tests run as root; leave no root-owned caches in the checkout

"$root/tools/setup.sh"
jobs=$(nproc)
clang=$(release_clang_version)

run_build() {
  local dir=$1; shift
  cmake -S "$root" -B "$builds/$dir" "$@"
  cmake --build "$builds/$dir" -j "$jobs"
  (cd "$builds/$dir" && ctest --output-on-failure -j 4 --timeout 900)
}

run_build normal
run_build sanitize -DTESTBED_SANITIZE=ON
if [ "${THREAD_SANITIZER:-1}" != 0 ]; then
  run_build tsan -DTESTBED_SANITIZE_THREAD=ON
fi

cmake -S "$root" -B "$builds/fuzz" -DTESTBED_FUZZ=ON \
  -DCMAKE_CXX_COMPILER="clang++-$clang" -DCMAKE_C_COMPILER="clang-$clang"
cmake --build "$builds/fuzz" -j "$jobs"
for target in "$builds"/fuzz/*_fuzz; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  echo "fuzzing $name for ${FUZZ_SECONDS:-30} s"
  log="$builds/fuzz/$name.log"
  if ! (cd "$builds/fuzz" && "$target" -max_total_time="${FUZZ_SECONDS:-30}" -max_len=4096 \
        -rss_limit_mb=2048 >"$log" 2>&1); then
    echo "fuzz target $name failed:"; tail -60 "$log"; exit 1
  fi
done
echo "all tests passed"
