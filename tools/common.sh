# Sourced by the tools: root privileges, the release's own clang, handing files back.

# Runs a command as root: directly when already root, through sudo otherwise.
as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# The major version of the clang that this release ships as its default (the one the
# `clang` package depends on): 14 on Debian 12, 19 on Debian 13.
release_clang_version() {
  # Empty, not a failure, where apt knows no such package, so that the caller can say so.
  { apt-cache depends clang 2>/dev/null || true; } | sed -n 's/^ *Depends: clang-\([0-9][0-9]*\)$/\1/p' | head -1
}

# Installs Debian packages without questions or recommended extras.
apt_install() {
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "$@"
}

# Under sudo, gives what the run made in the checkout back to the user who ran it, so
# that a by-hand build afterwards can write there.
give_back_to_user() {
  if [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_UID:-}" ] && [ "${SUDO_UID}" != 0 ]; then
    for path in "$@"; do
      [ -e "$path" ] && chown -R "$SUDO_UID:${SUDO_GID:-$SUDO_UID}" "$path"
    done
  fi
  return 0
}
