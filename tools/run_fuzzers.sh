#!/usr/bin/env bash
# Builds the fuzz targets with clang++ (libFuzzer, AddressSanitizer, UBSan) in their own
# build directory and runs each one for a while from a copy of its seed corpus, so that
# the committed corpus stays small. Fails when any target finds a crash, a hang or a leak;
# the input that did it is kept in BUILD/artifacts/TARGET/ to replay with
# BUILD/fuzz/TARGET_fuzz FILE.
#   FUZZ_SECONDS  seconds per target (10)
#   FUZZ_TARGETS  which targets, by short name (all)
#   FUZZ_BUILD    build directory (build-fuzz)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${FUZZ_BUILD:-build-fuzz}
seconds=${FUZZ_SECONDS:-10}
read -r -a targets <<< "${FUZZ_TARGETS:-ansi dropfile scores chat telnet uart charset color_filter door lines line_setting rlogin}"
jobs=${JOBS:-$(nproc)}

CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSIV_FUZZ=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target "${targets[@]/%/_fuzz}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0
failed=0
for t in "${targets[@]}"; do
  mkdir -p "$work/$t/corpus" "$work/$t/artifacts"
  cp fuzz/corpus/"$t"/* "$work/$t/corpus/"
  log="$work/$t/log"
  if "$build/fuzz/${t}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$work/$t/artifacts/" "$work/$t/corpus" >"$log" 2>&1; then
    echo "$t: ok, $(grep -o 'Done [0-9]* runs' "$log" | tail -1 | cut -d' ' -f2) runs in ${seconds} s"
    passed=$((passed + 1))
  else
    echo "$t: FAILED"
    grep -E -A 30 "invariant broken|ERROR: |runtime error" "$log" | head -60 || tail -40 "$log"
    mkdir -p "$build/artifacts/$t"
    cp "$work/$t/artifacts/"* "$build/artifacts/$t/" 2>/dev/null || true
    echo "  kept in $build/artifacts/$t/"
    failed=$((failed + 1))
  fi
done
# Worded so that it is not read as the test suite's count, which ctest prints before this.
if [ "$failed" -eq 0 ]; then
  echo "Fuzzing: all $passed targets clean"
else
  echo "Fuzzing: $failed of $((passed + failed)) targets found a fault"
  exit 1
fi
