#!/usr/bin/env bash
# Checks that the Debian packages the build needs are installed; installs the missing ones
# when run as root, otherwise prints the one apt-get line to run and fails.
set -euo pipefail
packages=(cmake ninja-build g++ pkg-config libgtest-dev libncurses-dev libtelnet-dev libcrypt-dev libvterm-dev
          libbenchmark-dev clang libclang-rt-14-dev python3 systemd)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -eq 0 ]; then
  echo "Installing: ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "Missing packages. Run: sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
