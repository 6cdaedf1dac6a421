#!/usr/bin/env bash
# Checks that the Debian packages a build needs are installed; installs the missing ones
# when run as root, otherwise prints the one apt-get line to run and fails.
#   tools/deps.sh door   what the door itself needs (make run, make install)
#   tools/deps.sh test   that and what the tests, the sanitizer build, the fuzzers and the
#                        benchmarks need (make test)
#   tools/deps.sh bench  that and what the benchmarks run beside the door (make bench;
#                        strace counts its system calls)
# No package name carries a version the release decides: libclang-rt-dev is the runtime
# (sanitizers, libFuzzer) of the release's own default clang, on Debian 12 and 13 alike.
set -euo pipefail
door=(cmake ninja-build g++ pkg-config libncurses-dev libtelnet-dev libcrypt-dev)
test=(libgtest-dev libvterm-dev libbenchmark-dev clang libclang-rt-dev python3 systemd)
case "${1:-test}" in
  door) packages=("${door[@]}") ;;
  test) packages=("${door[@]}" "${test[@]}") ;;
  bench) packages=("${door[@]}" "${test[@]}" strace) ;;
  *) echo "usage: tools/deps.sh [door|test|bench]" >&2; exit 2 ;;
esac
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
