#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for a bounded time on a
# copy of its seed corpus. A crash, a sanitizer report, a timeout or a
# failed round trip fails the run.
#
# usage: scripts/fuzz.sh [SECONDS_PER_TARGET]   (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
bash scripts/install-deps.sh clang-14 libclang-rt-14-dev cmake ninja-build
CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCONVERTER_FUZZ=ON -DCONVERTER_BUILD_TESTS=OFF >/dev/null
cmake --build build-fuzz
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
for target in bin_to_csv csv_to_bin round_trip; do
  mkdir -p "$work/$target"
  cp fuzz/corpus/"$target"/* "$work/$target"/
  echo "== fuzzing $target for ${seconds}s"
  # pipefail: the fuzzer's exit code decides, not tail's.
  "build-fuzz/${target}_fuzzer" -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=2048 -max_len=65536 -print_final_stats=1 \
    -artifact_prefix="build-fuzz/crash-$target-" "$work/$target" 2>&1 | tail -60
done
