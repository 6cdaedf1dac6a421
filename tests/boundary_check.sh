#!/usr/bin/env bash
# Checks the host boundary by the #include lines: the logic (game/, doorkit/, serial/)
# includes no host header and nothing of platform/host/, and the emulated PC's core
# (platform/*) includes neither the host side's headers nor curses, telnet, terminal or
# socket headers; it reaches the host side only through platform/host.h.
set -uo pipefail
src=$1
host_headers='curses|ncurses|term\.h|libtelnet|termios|pty\.h|sys/socket|sys/un\.h|netinet/|netdb|arpa/'
status=0
report() {
  if [ -n "$2" ]; then
    echo "$1:"
    echo "$2"
    status=1
  fi
}
cd "$src" || exit 2
report "the logic includes a host header" \
  "$(grep -nE '^\s*#\s*include\s*(<('"$host_headers"'|poll\.h|unistd\.h|fcntl\.h|sys/)|"platform/host/)' \
       game/* doorkit/* serial/*)"
report "the platform core includes a host-side header" \
  "$(grep -nE '^\s*#\s*include\s*(<('"$host_headers"')|"platform/host/)' platform/*.h platform/*.cpp)"
exit $status
