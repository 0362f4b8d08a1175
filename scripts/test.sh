#!/usr/bin/env bash
# Builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh g++ cmake ninja-build libgtest-dev libgmock-dev python3 strace
cmake -S . -B build -G Ninja -DCONVERTER_BUILD_TESTS=ON >/dev/null
cmake --build build
ctest --test-dir build --output-on-failure --no-tests=error -j "$(nproc)"
