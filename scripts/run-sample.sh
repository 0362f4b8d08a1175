#!/usr/bin/env bash
# Builds the converter and converts the shipped sample, both ways, in
# build-sample/sample/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh g++ cmake ninja-build
cmake -S . -B build-sample -G Ninja -DCONVERTER_BUILD_TESTS=OFF >/dev/null
cmake --build build-sample --target converter
rm -rf build-sample/sample && mkdir -p build-sample/sample
cp samples/en-US.bin build-sample/sample/
cd build-sample/sample
../converter en-US.bin </dev/null
echo "--- en-US.csv ---"
cat en-US.csv
../converter en-US.csv </dev/null
cmp en-US.bin out/en-US.bin && echo "out/en-US.bin is byte for byte the sample."
