#!/usr/bin/env bash
# Benchmarks of zorvik-feeder: the micro benchmarks of the hot paths and four runs of the real
# binary against falcon-sim, with inputs generated from a seed. Prints one table.
#
#   bench/run.sh                                   a feed of 1,000,000 lines (takes a while)
#   BENCH_LINES=50000 BENCH_LATENCY_LINES=20000 bench/run.sh      a quick run
#
# Settings (environment):
#   BENCH_LINES          feed lines of the load and full-sync runs; the tenant holds about as
#                        many indicators (default 1000000)
#   BENCH_LATENCY_LINES  feed lines (and tenant size) of the latency-bound run (default 100000)
#   BENCH_LATENCY_MS     latency falcon-sim adds to every request of that run (default 20)
#   BENCH_BUDGET_LINES   feed lines (and tenant size) of the request-budget run (default 10000)
#   BENCH_BUDGET         requests a minute falcon-sim allows in that run, and the program's
#                        crowdstrike.maxRequestsPerMinute (default 600)
#   BENCH_SEED           seed of the generated feed and tenant (default 7)
#   BENCH_NOW            reference time of the feed generator and falcon-sim's clock
#                        (default 2026-01-01T00:00:00Z)
#   BENCH_ONLY           comma-separated subset of micro,load,sync,latency,budget (default all)
#   BENCH_WINDOWS        1: the feed load is also run with zorvik-feeder.exe under wine
#                        (BENCH_WINDOWS_EXE, default build-windows-release/src/zorvik-feeder.exe
#                        from scripts/package.sh, else build-windows/src/zorvik-feeder.exe from
#                        scripts/build-windows.sh) and compared with the Linux binary's CPU time
#   BENCH_BUILD_DIR      build directory (default build-bench, a Release build)
#   BENCH_WORK           working directory for the inputs and logs (default a fresh temporary
#                        one, removed at the end unless BENCH_KEEP=1)
#
# Needs: cmake, ninja, a C++ compiler and the project's packages (scripts/install-deps.sh),
# GNU time (/usr/bin/time) and python3. Everything listens on 127.0.0.1 only.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
lines="${BENCH_LINES:-1000000}"
latency_lines="${BENCH_LATENCY_LINES:-100000}"
latency_ms="${BENCH_LATENCY_MS:-20}"
budget_lines="${BENCH_BUDGET_LINES:-10000}"
budget="${BENCH_BUDGET:-600}"
budget_batch=25
seed="${BENCH_SEED:-7}"
now="${BENCH_NOW:-2026-01-01T00:00:00Z}"
only=",${BENCH_ONLY:-micro,load,sync,latency,budget},"
build="${BENCH_BUILD_DIR:-build-bench}"
workers=10
page_size=1900
insert_size=1000

wants() { [[ "$only" == *",$1,"* ]]; }

echo "== building the Release binaries in $build" >&2
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZF_BUILD_TESTS=OFF \
  -DZF_TEST_HOOKS=OFF -DZF_BUILD_TOOLS=ON -DZF_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j2 --target zorvik-feeder falcon-sim zorvik-feedgen zf_micro_bench \
  zf_simdjson_parse >&2

feeder="$root/$build/src/zorvik-feeder"
falcon_sim="$root/$build/tools/falcon_sim/falcon-sim"
feedgen="$root/$build/tools/zorvik_sim/zorvik-feedgen"
micro="$root/$build/bench/zf_micro_bench"
simdjson_parse="$root/$build/bench/zf_simdjson_parse"
report="$root/bench/report.py"
phases="$root/bench/phase_stats.py"

if [[ -n "${BENCH_WORK:-}" ]]; then
  work="$BENCH_WORK"
  mkdir -p "$work"
else
  work="$(mktemp -d "${TMPDIR:-/tmp}/zorvik-bench.XXXXXX")"
fi
sim_pid=""
stop_sim() {
  if [[ -n "$sim_pid" ]]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
    sim_pid=""
  fi
}
cleanup() {
  stop_sim
  if [[ -z "${BENCH_WORK:-}" && "${BENCH_KEEP:-0}" != 1 ]]; then rm -rf "$work"; fi
}
trap cleanup EXIT
cd "$work"
mkdir -p results

client_id="bench-client"
head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n' >falcon-secret.txt
chmod 600 falcon-secret.txt
export FALCON_SIM_CLIENT_SECRET CROWDSTRIKE_CLIENTSECRET
FALCON_SIM_CLIENT_SECRET="$(cat falcon-secret.txt)"
CROWDSTRIKE_CLIENTSECRET="$FALCON_SIM_CLIENT_SECRET"

# Feed of $1 lines in $2, tenant in $3: half of the feed's values, as many again that the feed
# does not hold, half of all owned (the rest of other sources), 5% expired. $4, when given, is
# the reference time instead of $now.
generate() {
  local n="$1" feed="$2" tenant="$3" at="${4:-$now}"
  echo "== generating $feed ($n lines) and $tenant (seed $seed)" >&2
  "$feedgen" --lines="$n" --seed="$seed" --now="$at" --output="$feed" --tenant="$tenant" \
    --tenant-overlap=0.5 --tenant-extra=$((n / 2)) --tenant-owned-share=0.5 \
    --tenant-expired-share=0.05 2>"$feed.summary.json"
}

# falcon-sim with the given extra options; waits until it listens and sets $falcon_url. Its
# clock starts at $sim_now when set, else at $now.
start_sim() {
  rm -f falcon.port
  "$falcon_sim" --client-id="$client_id" --now="${sim_now:-$now}" --request-log-capacity=0 \
    --tenant-limit=4000000 --port-file=falcon.port "$@" >falcon-sim.out 2>falcon-sim.err &
  sim_pid=$!
  for _ in $(seq 1 3000); do
    if [[ -s falcon.port ]] && grep -q "listening on" falcon-sim.out 2>/dev/null; then
      falcon_url="http://127.0.0.1:$(tr -d '\n' <falcon.port)"
      return 0
    fi
    if ! kill -0 "$sim_pid" 2>/dev/null; then break; fi
    sleep 0.1
  done
  echo "falcon-sim did not start:" >&2
  cat falcon-sim.err >&2
  exit 1
}

# config.ini for a default run on the local feed file $1; further arguments are extra lines of
# the [crowdstrike] section.
write_config() {
  local extra=""
  if (($# > 1)); then extra="$(printf '%s\n' "${@:2}")"; fi
  cat >config.ini <<EOF
[app]
logfile = zorvik.log
loglevel = info
logToConsole = false

[zorvik]
baseUrl = http://127.0.0.1:9
reportStatus = false

[crowdstrike]
baseUrl = $falcon_url
clientID = $client_id
workerThreads = $workers
SearchBulkSize = $page_size
InsertBulkSize = $insert_size
$extra

[modes]
file = $1
EOF
  rm -f zorvik.log
}

# Runs the feeder under GNU time; $1 names the result files. The exit code is recorded, not
# checked: the load run ends on purpose with a refused token.
run_feeder() {
  local name="$1"
  set +e
  ZORVIK_APIKEY=bench-unused /usr/bin/time -v -o "results/$name.time" "$feeder" \
    >"results/$name.out" 2>&1
  echo $? >"results/$name.rc"
  set -e
  cp zorvik.log "results/$name.log" 2>/dev/null || true
}

if wants micro; then
  echo "== micro benchmarks" >&2
  "$micro" --benchmark_min_time=0.3 --benchmark_format=console \
    --benchmark_out=results/micro.json --benchmark_out_format=json >&2
fi

if wants load || wants sync; then
  generate "$lines" feed.json tenant.ndjson
fi

if wants load; then
  # The short runs are repeated and the report takes the median of each: a few seconds of CPU
  # time are easily moved by whatever else the machine does. The rounds interleave the
  # baselines and the program, so that a busy spell of the machine weighs on both alike.
  # The load run: an empty tenant whose token endpoint refuses the program, so the run ends
  # right after the feed is loaded, validated and stored. An empty feed gives the fixed cost.
  echo "== feed load: plain simdjson parses and zorvik-feeder (stopped after loading), three rounds" >&2
  start_sim --fault='{"endpoint":"token","times":0,"status":401}'
  : >empty.json
  write_config "$work/empty.json"
  run_feeder load-empty
  for n in "" -2 -3; do
    for mode in dom ondemand dom-lines ondemand-lines; do
      /usr/bin/time -v -o "results/simdjson-$mode$n.time" "$simdjson_parse" feed.json "$mode" \
        >"results/simdjson-$mode.json"
    done
    write_config "$work/feed.json"
    run_feeder "load$n"
  done
  if [[ "${BENCH_WINDOWS:-0}" == 1 ]]; then
    # The same load by the Windows program under wine, with one wine server kept running so
    # that no run pays for starting it; the empty feed gives wine's own start-up cost.
    exe="${BENCH_WINDOWS_EXE:-}"
    if [[ -z "$exe" ]]; then
      exe="$root/build-windows-release/src/zorvik-feeder.exe"
      [[ -f "$exe" ]] || exe="$root/build-windows/src/zorvik-feeder.exe"
    fi
    echo "== feed load under wine: $exe" >&2
    export WINEPREFIX="${WINEPREFIX:-$work/wineprefix}" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    wineboot --init >/dev/null 2>&1 || true
    wineserver --persistent </dev/null >/dev/null 2>&1 || true
    linux_feeder="$feeder"
    feeder_wine="$work/zorvik-feeder-wine"
    printf '#!/bin/sh\nLC_ALL=C.UTF-8 exec wine "%s" "$@"\n' "$exe" >"$feeder_wine"
    chmod +x "$feeder_wine"
    feeder="$feeder_wine"
    write_config "$work/empty.json"
    run_feeder load-windows-empty
    for n in "" -2 -3; do
      write_config "$work/feed.json"
      run_feeder "load-windows$n"
    done
    feeder="$linux_feeder"
    wineserver --kill >/dev/null 2>&1 || true
  fi
  stop_sim
fi

if wants sync; then
  echo "== full sync: loading the tenant into falcon-sim (about a minute per million)" >&2
  start_sim --tenant=tenant.ndjson
  curl -s "$falcon_url/_sim/stats" >results/sync-before.json
  write_config "$work/feed.json"
  echo "== full sync: zorvik-feeder, $workers workers, pages of $page_size, inserts of $insert_size" >&2
  rm -f results/sync.rc poller.ready
  python3 "$phases" zorvik.log "$falcon_url/_sim/stats" results/sync.rc results/sync-phases.json \
    poller.ready &
  poller=$!
  while [[ ! -e poller.ready ]] && kill -0 "$poller" 2>/dev/null; do sleep 0.05; done
  run_feeder sync
  wait "$poller" || true
  curl -s "$falcon_url/_sim/stats" >results/sync-after.json
  stop_sim
  # The load once more right after the sync: the pair of runs next to each other in time
  # gives a ratio that a machine whose speed drifts between the parts does not move.
  echo "== feed load right after the full sync" >&2
  start_sim --fault='{"endpoint":"token","times":0,"status":401}'
  write_config "$work/feed.json"
  run_feeder load-after-sync
  stop_sim
fi

if wants latency; then
  generate "$latency_lines" latency-feed.json latency-tenant.ndjson
  # The same run twice on a fresh copy of the tenant: without added latency, which shows the
  # service time of the requests themselves, and with it.
  for delay in 0 "$latency_ms"; do
    name=latency
    [[ "$delay" == 0 ]] && name=latency-0
    echo "== latency-bound sync: $delay ms added to every request" >&2
    start_sim --tenant=latency-tenant.ndjson \
      --fault="{\"endpoint\":\"*\",\"first\":1,\"times\":0,\"delay_ms\":$delay}"
    curl -s "$falcon_url/_sim/stats" >"results/$name-before.json"
    write_config "$work/latency-feed.json"
    run_feeder "$name"
    curl -s "$falcon_url/_sim/stats" >"results/$name-after.json"
    stop_sim
  done
fi

if wants budget; then
  # falcon-sim answers 429 beyond the budget with X-RateLimit-RetryAfter, the end of its
  # one-minute window in Unix seconds, which the program compares with its own clock: here the
  # simulator's clock and the inputs' reference time are the real time.
  sim_now="$(date -u +%Y-%m-%dT%H:%M:%SZ)"
  generate "$budget_lines" budget-feed.json budget-tenant.ndjson "$sim_now"
  # The budget counts every request, the token requests too. The first run spreads its
  # requests with maxRequestsPerMinute set to the budget; the second sets no cap and uses pages
  # and inserts of $budget_batch, so that it sends more requests than one minute allows and
  # must wait for the window the 429 announces.
  for name in budget budget-429; do
    echo "== request budget: $budget requests a minute, $budget_lines lines ($name)" >&2
    start_sim --tenant=budget-tenant.ndjson --rate-limit="$budget"
    curl -s "$falcon_url/_sim/stats" >"results/$name-before.json"
    if [[ "$name" == budget ]]; then
      write_config "$work/budget-feed.json" "maxRequestsPerMinute = $budget"
    else
      page_size="$budget_batch" insert_size="$budget_batch" \
        write_config "$work/budget-feed.json"
    fi
    run_feeder "$name"
    curl -s "$falcon_url/_sim/stats" >"results/$name-after.json"
    stop_sim
  done
  sim_now=""
fi

python3 "$report" "$work" --lines="$lines" --latency-lines="$latency_lines" \
  --latency-ms="$latency_ms" --workers="$workers" --page-size="$page_size" \
  --budget-lines="$budget_lines" --budget="$budget" --budget-batch="$budget_batch"
if [[ -z "${BENCH_WORK:-}" && "${BENCH_KEEP:-0}" == 1 ]]; then
  echo "inputs, logs and raw figures kept in $work" >&2
fi
