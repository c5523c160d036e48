#!/usr/bin/env bash
# The main job on this machine: a default run of zorvik-feeder against the local Falcon and
# Zorvik simulators, with a generated feed and a seeded tenant that overlaps it.
#
#   scripts/demo.sh                 5,000 feed lines, a tenant of about 3,300 indicators
#   DEMO_LINES=100000 scripts/demo.sh
#
# Installs the packages it needs, builds the program and the simulators into build/, runs
# everything on 127.0.0.1 in a temporary directory and prints what changed.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
lines="${DEMO_LINES:-5000}"
seed="${DEMO_SEED:-7}"

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target zorvik-feeder falcon-sim zorvik-sim zorvik-feedgen

feeder="$root/build/src/zorvik-feeder"
falcon_sim="$root/build/tools/falcon_sim/falcon-sim"
zorvik_sim="$root/build/tools/zorvik_sim/zorvik-sim"
feedgen="$root/build/tools/zorvik_sim/zorvik-feedgen"

work="$(mktemp -d "${TMPDIR:-/tmp}/zorvik-demo.XXXXXX")"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT
cd "$work"

# Credentials of this demo only; each simulator reads its secret from a file.
client_id="demo-client"
head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n' >falcon-secret.txt
head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n' >zorvik-key.txt
chmod 600 falcon-secret.txt zorvik-key.txt

echo "== generating a feed of $lines lines and a tenant that overlaps half of it (seed $seed)"
mkdir feeds
"$feedgen" --lines="$lines" --seed="$seed" --output=feeds/feed.json --tenant=tenant.ndjson \
  --tenant-overlap=0.5 --tenant-extra=$((lines / 5)) --malformed-share=0.002 2>feedgen.json
python3 - feedgen.json <<'EOF'
import json, sys
s = json.load(open(sys.argv[1]))
print(f"   feed: {s['lines']} lines, {s['records']} readable, {s['revoke']} REVOKE, "
      f"{s['expiration_past']} expired, {s['expiration_near']} expiring within 70 h")
print(f"   tenant: {s['tenant']} indicators, {s['tenant_owned']} with the source tag, "
      f"{s['tenant_other_source']} of other sources, {s['tenant_expired']} expired")
EOF

start_sim() {  # name, port file, command...
  local name="$1" port_file="$2"
  shift 2
  "$@" >"$name.out" 2>"$name.err" &
  pids+=("$!")
  for _ in $(seq 1 100); do
    if grep -q "listening on" "$name.out" 2>/dev/null; then
      sed -n 's/.*listening on 127.0.0.1:\([0-9]*\).*/\1/p' "$name.out" | head -1 >"$port_file"
      return 0
    fi
    sleep 0.1
  done
  echo "$name did not start:" >&2
  cat "$name.err" >&2
  exit 1
}

FALCON_SIM_CLIENT_SECRET="$(cat falcon-secret.txt)" \
  start_sim falcon-sim falcon.port "$falcon_sim" --client-id="$client_id" --tenant=tenant.ndjson
start_sim zorvik-sim zorvik.port "$zorvik_sim" --api-key-file=zorvik-key.txt \
  --feed=feeds/feed.json --feed-dir=feeds --quiet
falcon_url="http://127.0.0.1:$(cat falcon.port)"
zorvik_url="http://127.0.0.1:$(cat zorvik.port)"
echo "== falcon-sim on $falcon_url, zorvik-sim on $zorvik_url"

tenant_summary() {
  curl -s "$falcon_url/_sim/tenant?format=ndjson" | python3 -c '
import json, sys
rows = [json.loads(l) for l in sys.stdin if l.strip()]
own = [r for r in rows if r.get("source") == "Zorvik_CSFALCONAPIV1"]
expired = sum(1 for r in own if r.get("expired"))
print(f"   {len(rows)} indicators: {len(own)} with the source tag ({expired} expired), "
      f"{len(rows) - len(own)} of other sources")'
}
echo "== tenant before the run"
tenant_summary

# The secrets reach the program through its environment, not through a file in the clear.
cat >config.ini <<EOF
[app]
logfile = zorvik.log
loglevel = info
logToConsole = false

[zorvik]
baseUrl = $zorvik_url

[crowdstrike]
baseUrl = $falcon_url
clientID = $client_id
workerThreads = 4
EOF

echo "== zorvik-feeder (default run)"
set +e
ZORVIK_APIKEY="$(cat zorvik-key.txt)" CROWDSTRIKE_CLIENTSECRET="$(cat falcon-secret.txt)" \
  "$feeder"
code=$?
set -e
echo
echo "== exit code $code; the run's log ($work/zorvik.log):"
grep -E $'\t(info|warn|error)\t(start |finished |IMPORT|Metrics report|read Iocs|max iocs)' zorvik.log |
  cut -f2- | fold -w 110 | sed 's/^/   /'
echo "   ($(grep -c $'\terror\t' zorvik.log) lines at error level: unreadable feed lines, indicators Falcon refused)"

echo "== tenant after the run"
tenant_summary
echo "== requests Falcon received"
curl -s "$falcon_url/_sim/stats" | python3 -c '
import json, sys
s = json.load(sys.stdin)
for k, v in s.items(): print(f"   {k}: {v}")'
echo "== status report Zorvik received"
curl -s "$zorvik_url/_sim/telemetry" | python3 -c '
import json, sys
for r in json.load(sys.stdin): print("  ", r["body"])'
exit "$code"
