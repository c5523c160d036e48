#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ and runs each for a bounded time.
#   scripts/fuzz.sh                 every target, FUZZ_SECONDS (default 60) each
#   scripts/fuzz.sh feed ini        only the named targets
#   FUZZ_RUNS=100000 scripts/fuzz.sh   a fixed number of inputs from a fixed seed (FUZZ_SEED,
#                                   default 1) instead of a time: the same build explores the
#                                   same inputs on any machine, as CI needs
# New inputs go to build-fuzz/corpus/<target>/ (the seeds in fuzz/corpus/<target>/ are only
# read); a crash leaves its input in build-fuzz/artifacts/ and makes the script fail.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
seconds="${FUZZ_SECONDS:-60}"
budget=(-max_total_time="$seconds")
if [ -n "${FUZZ_RUNS:-}" ]; then
  budget=(-runs="$FUZZ_RUNS" -seed="${FUZZ_SEED:-1}")
fi
dir=build-fuzz
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(ini command_line feed expiration falcon_response)

clangxx="${ZF_FUZZ_CXX:-clang++-16}"
cmake -S . -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER="$clangxx" -DZF_BUILD_FUZZ=ON \
  -DZF_BUILD_TESTS=OFF -DZF_BUILD_TOOLS=OFF -DZF_BUILD_BENCH=OFF >/dev/null
cmake --build "$dir" --target "${targets[@]/#/fuzz_}"

mkdir -p "$dir/artifacts"
for t in "${targets[@]}"; do
  mkdir -p "$dir/corpus/$t"
  echo "== fuzz_$t: ${budget[*]}"
  log="$dir/fuzz_$t.log"
  rc=0
  UBSAN_OPTIONS=print_stacktrace=1 "$dir/fuzz/fuzz_$t" "${budget[@]}" -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$dir/artifacts/$t-" \
    "$dir/corpus/$t" "fuzz/corpus/$t" >"$log" 2>&1 || rc=$?
  grep -E '^(#[0-9]+ +DONE|stat::(number_of_executed_units|peak_rss_mb))' "$log" || true
  if [ "$rc" -ne 0 ]; then
    tail -n 60 "$log" >&2
    echo "fuzz_$t failed (exit $rc); the input is in $dir/artifacts/" >&2
    exit 1
  fi
done
