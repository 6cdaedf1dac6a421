#!/usr/bin/env bash
# Installs the built door into a scratch folder and checks that it is a door folder: the
# program and its score tool, its screens, instructions, sample drop files and the manual
# pages, that both installed programs run from there, and that every setting of the sample
# settings file, taken in, is one the door knows; and that the super-server's files name
# the folder, with nothing left to fill in.
set -euo pipefail
build=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cmake --install "$build" --prefix "$dir" >/dev/null
for f in tessiv tessiv-scores TESSIVM.ANS TESSIVP.ANS TESSIVH.ANS TESSIVB.ANS TESSIV.INS TESSIV.CFG.sample \
         samples/DOOR.SYS samples/CHAIN.TXT samples/DOOR32.SYS samples/DORINFO1.DEF man/man6/tessiv.6 \
         man/man6/tessiv-scores.6 server/tessiv.socket server/tessiv@.service server/inetd.conf server/tessiv.xinetd; do
  [ -e "$dir/$f" ] || { echo "missing: $f"; exit 1; }
done
out=$(cd "$dir" && TESSIV_CONSOLE=none ./tessiv 2>&1 </dev/null)
grep -q "Usage:  TESSIV %1" <<<"$out" || { echo "the installed door did not run: $out"; exit 1; }
scores=$(cd "$dir" && ./tessiv-scores list 2>&1)
grep -q "No winners yet." <<<"$scores" || { echo "the installed score tool did not run: $scores"; exit 1; }
sed 's/^#TESSIV_/TESSIV_/' "$dir/TESSIV.CFG.sample" >"$dir/TESSIV.CFG"
out=$(cd "$dir" && env -u TESSIV_CONSOLE ./tessiv 2>&1 </dev/null)
grep -q "Usage:  TESSIV %1" <<<"$out" || { echo "the door did not run with the sample settings: $out"; exit 1; }
! grep -q "TESSIV" <<<"${out//Usage:  TESSIV %1/}" || { echo "the sample settings were not taken: $out"; exit 1; }
for f in "$dir"/server/*; do
  ! grep -q "@[A-Z]*@" "$f" || { echo "left unfilled in $f: $(grep "@[A-Z]*@" "$f")"; exit 1; }
done
grep -q "^WorkingDirectory=$dir\$" "$dir/server/tessiv@.service" || { echo "the service names no door folder"; exit 1; }
grep -q "env -C $dir TESSIV_COM1=fd:0,rlogin .* $dir/tessiv\$" "$dir/server/inetd.conf" || { echo "the inetd line names no door folder"; exit 1; }
echo "door folder laid out in $dir"
