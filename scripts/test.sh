#!/usr/bin/env bash
# Installs what is needed, builds everything and runs the whole test suite.
#   scripts/test.sh            the normal build (build/)
#   ZF_SANITIZE=address scripts/test.sh   the same under ASan+UBSan (build-address/)
#   ZF_SANITIZE=thread scripts/test.sh    under TSan (build-thread/)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
san="${ZF_SANITIZE:-}"
dir="build${san:+-$san}"
cmake -S . -B "$dir" -G Ninja -DZF_SANITIZE="$san" -DZF_BUILD_BENCH="${ZF_BUILD_BENCH:-ON}" >/dev/null
cmake --build "$dir"
ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" ${ZF_CTEST_ARGS:-}
