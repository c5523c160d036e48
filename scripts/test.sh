#!/usr/bin/env bash
# Installs what is needed, builds everything and runs the whole test suite.
#   scripts/test.sh            the normal build (build/)
#   ZF_SANITIZE=address scripts/test.sh   the same under ASan+UBSan (build-address/)
#   ZF_SANITIZE=thread scripts/test.sh    under TSan (build-thread/)
# Sanitizer builds do not build the simulators: their tests start those of the normal build
# (build/tools/), which are built here first when missing. The simulators' own suite runs in
# the normal build.
#   ZF_CTEST_ARGS="-R e2e_run"  passes arguments to ctest (for example one suite)
#   ZF_BUILD_TARGETS="zorvik-feeder sync_tests"  builds only these targets
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
san="${ZF_SANITIZE:-}"
dir="build${san:+-$san}"
extra=()
if [ -n "$san" ]; then
  [ -f build/build.ninja ] || cmake -S . -B build -G Ninja >/dev/null
  cmake --build build --target falcon-sim zorvik-sim zorvik-feedgen
  extra=(-DZF_BUILD_TOOLS=OFF -DZF_SIMULATOR_DIR="$PWD/build/tools")
fi
cmake -S . -B "$dir" -G Ninja -DZF_SANITIZE="$san" -DZF_BUILD_BENCH="${ZF_BUILD_BENCH:-ON}" \
  "${extra[@]}" >/dev/null
cmake --build "$dir" ${ZF_BUILD_TARGETS:+--target $ZF_BUILD_TARGETS}
ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" ${ZF_CTEST_ARGS:-}
