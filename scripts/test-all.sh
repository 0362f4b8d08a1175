#!/usr/bin/env bash
# Every test: the Linux suite (built with gcc, then with clang), the same
# tests against the Windows build under Wine, the suite under ASan+UBSan and
# TSan, and a minute of fuzzing per target. Each step installs what it is
# missing.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/test.sh
bash scripts/test-clang.sh
bash scripts/test-windows.sh
bash scripts/test-sanitizers.sh
bash scripts/fuzz.sh 60
