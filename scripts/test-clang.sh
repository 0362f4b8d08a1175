#!/usr/bin/env bash
# Builds everything with clang and runs every test. Clang's -Wconversion also
# warns about sign conversions, which gcc's does not, so code that only gcc
# has built would slip through test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh clang-14 cmake ninja-build libgtest-dev libgmock-dev python3 strace
# The compiler as a cache entry, not CXX: CXX counts only when a build
# folder is first configured.
cmake -S . -B build-clang -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCONVERTER_BUILD_TESTS=ON >/dev/null
cmake --build build-clang
ctest --test-dir build-clang --output-on-failure --no-tests=error -j "$(nproc)"
