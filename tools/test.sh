#!/usr/bin/env bash
# Sets up a fresh machine and runs every test: the normal build, the
# AddressSanitizer/UndefinedBehaviorSanitizer build, and a bounded fuzzing run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/setup.sh"
jobs=$(nproc)

run_build() {
  local dir=$1; shift
  cmake -S "$root" -B "$root/build/$dir" "$@"
  cmake --build "$root/build/$dir" -j "$jobs"
  (cd "$root/build/$dir" && ctest --output-on-failure -j 4 --timeout 900)
}

run_build normal
run_build sanitize -DTESTBED_SANITIZE=ON

cmake -S "$root" -B "$root/build/fuzz" -DTESTBED_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_C_COMPILER=clang-14
cmake --build "$root/build/fuzz" -j "$jobs"
for target in "$root"/build/fuzz/*_fuzz; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  echo "fuzzing $name for ${FUZZ_SECONDS:-30} s"
  log="$root/build/fuzz/$name.log"
  if ! (cd "$root/build/fuzz" && "$target" -max_total_time="${FUZZ_SECONDS:-30}" -max_len=4096 \
        -rss_limit_mb=2048 >"$log" 2>&1); then
    echo "fuzz target $name failed:"; tail -60 "$log"; exit 1
  fi
done
echo "all tests passed"
