#!/usr/bin/env bash
# Builds and runs the whole suite, unit and end-to-end tests, under
# AddressSanitizer + UndefinedBehaviorSanitizer (with LeakSanitizer), then
# again under ThreadSanitizer. Any report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh g++ cmake ninja-build libgtest-dev libgmock-dev python3 strace

# Distinct exit codes, so a report can never pass for the converter's own
# error exit (code 1).
export ASAN_OPTIONS="detect_leaks=1:exitcode=86:abort_on_error=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:exitcode=87"
export TSAN_OPTIONS="halt_on_error=1:exitcode=88"

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCONVERTER_BUILD_TESTS=ON -DCONVERTER_SANITIZE=address,undefined >/dev/null
cmake --build build-asan
ctest --test-dir build-asan --output-on-failure --no-tests=error -j "$(nproc)"

cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCONVERTER_BUILD_TESTS=ON -DCONVERTER_SANITIZE=thread >/dev/null
cmake --build build-tsan
ctest --test-dir build-tsan --output-on-failure --no-tests=error -j "$(nproc)"
