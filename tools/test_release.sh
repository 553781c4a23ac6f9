#!/usr/bin/env bash
# Runs the test command inside a fresh root of another Debian release (default: the other
# of Debian 12 and Debian 13), made here from the package archive that this machine's apt
# sources name, with a shorter fuzzing run and without the ThreadSanitizer build, which
# this machine's own run has.
# Every mount lives in a private mount namespace that ends with the run, and the root is
# removed on the way out, whatever happens.
set -euo pipefail
# Every step needs root: become it once, keeping the one setting read below.
[ "$(id -u)" -eq 0 ] || exec sudo --preserve-env=RELEASE_FUZZ_SECONDS bash "$0" "$@"
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/tools/common.sh"
this_suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
suite=${1:-$([ "$this_suite" = trixie ] && echo bookworm || echo trixie)}

fail() { echo "release $suite: $*" >&2; exit 1; }

# The first archive URI of this machine's apt sources whose suites include $1, in either
# the deb822 form or the one-line form.
archive_for() {
  local want=$1 deb822 oneline
  deb822=$(cat /etc/apt/sources.list.d/*.sources 2>/dev/null | awk -v want="$want" '
    /^URIs:/ { uri = $2 } /^Suites:/ { for (i = 2; i <= NF; i++) if ($i == want) print uri }
    /^$/ { uri = "" }' || true)
  oneline=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null | awk -v want="$want" '
    $1 == "deb" { for (i = 2; i < NF; i++) if ($i !~ /^\[/ && $(i + 1) == want) { print $i; break } }' || true)
  printf '%s\n%s\n' "$deb822" "$oneline" | sed '/^$/d' | head -1
}

mirror=$(archive_for "$this_suite")
security=$(archive_for "$this_suite-security")
[ -n "$mirror" ] || fail "no Debian archive for $this_suite in this machine's apt sources"
[ -n "$security" ] || security=${mirror%/debian}/debian-security

if ! command -v debootstrap >/dev/null; then
  { apt-get update && apt_install debootstrap; } || fail "installing debootstrap failed"
fi

work=$(mktemp -d /var/tmp/testbed-release.XXXXXX)
target="$work/root"
cleanup() {
  # A process that ends meanwhile must not stop the clean-up half-way.
  set +e
  # Processes left inside the root would keep its mount namespace alive; end them first.
  for proc in /proc/[0-9]*; do
    [ "$(readlink "$proc/root" 2>/dev/null)" = "$target" ] && kill -9 "${proc#/proc/}" 2>/dev/null
  done
  # Only a mount that the root's making left behind can be here: the run's own end with
  # its namespace.
  if findmnt -rn -o TARGET | grep -q "^$target"; then
    echo "release $suite: mounts left under $target; not removing it" >&2
  else
    rm -rf --one-file-system "$work"
  fi
}
trap cleanup EXIT

echo "release $suite: making a fresh root from $mirror"
debootstrap --variant=minbase --include=ca-certificates "$suite" "$target" "$mirror" \
  >"$work/debootstrap.log" 2>&1 || { tail -20 "$work/debootstrap.log" >&2; fail "debootstrap failed"; }
cat >"$target/etc/apt/sources.list" <<SOURCES
deb $mirror $suite main
deb $mirror $suite-updates main
deb $security $suite-security main
SOURCES
cp /etc/resolv.conf "$target/etc/resolv.conf"

echo "release $suite: running the test command"
# Inside: the checkout read-only at /src, the builds in the root's own /build. ip netns
# needs / to be a mount point; /sys and /dev are slaves so that nothing propagates out.
unshare --mount --propagation private bash -euc '
  target=$1; src=$2; seconds=$3
  mount --bind "$target" "$target"
  mount -t proc proc "$target/proc"
  mount --rbind /sys "$target/sys" && mount --make-rslave "$target/sys"
  mount --rbind /dev "$target/dev" && mount --make-rslave "$target/dev"
  mount -t tmpfs tmpfs "$target/run"
  mkdir -p "$target/src" && mount --bind -o ro "$src" "$target/src"
  exec chroot "$target" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
    BUILD_ROOT=/build FUZZ_SECONDS="$seconds" THREAD_SANITIZER=0 bash /src/tools/test.sh
' inner "$target" "$root" "${RELEASE_FUZZ_SECONDS:-10}" || fail "the test command failed"
echo "release $suite: all tests passed"
