#!/usr/bin/env bash
# Cross-builds the Windows program (build-windows/converter.exe) with
# MinGW-w64 and runs every test against it under Wine: the unit tests and the
# end-to-end tests.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh cmake ninja-build python3 \
  g++-mingw-w64-x86-64-posix wine64 googletest

build=build-windows
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver

# Wine hands the arguments to the program in the Unix locale's encoding:
# UTF-8, so that non-ASCII paths arrive intact.
export LC_ALL=C.UTF-8
# Wine without a display, in a prefix of its own, quiet; no Mono or Gecko
# installer and no menu entries, so nothing tries to open a window.
unset DISPLAY WAYLAND_DISPLAY
export WINEPREFIX="$PWD/$build/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree=;mshtml=;winemenubuilder.exe=d"
export WINEARCH=win64

cmake -S . -B "$build" -G Ninja --no-warn-unused-cli \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCONVERTER_BUILD_TESTS=ON \
  -DCMAKE_CROSSCOMPILING_EMULATOR="$wine" \
  -DCONVERTER_EMULATOR="$wine" >/dev/null
cmake --build "$build"

# One wineserver for the whole run instead of one per started program.
mkdir -p "$WINEPREFIX"
"$wineserver" -p 2>/dev/null || true  # one may be running already
trap '"$wineserver" -k || true' EXIT
# Booting also starts Wine's background services now, with their output
# going nowhere: started by the first test instead, they would inherit its
# output pipe and keep the test waiting for the pipe to close.
if [ -f "$WINEPREFIX/system.reg" ]; then
  "$wine" wineboot >/dev/null 2>&1
else
  "$wine" wineboot -i >/dev/null 2>&1
fi

ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$(nproc)"
