#!/usr/bin/env bash
# Measures two API routes end to end with wrk on 127.0.0.1:
#  1. GET /api/v4/inventario/articulos?q=tuerca (token check, one component
#     call, the XML answer decoded into rows and written as JSON) on
#     velt-server with the benchmark component (components/bench_rows: 20
#     rows from memory), against the same route written with gin (bench/gin:
#     a token map and the same 20 rows, same JSON bytes), and against a gin
#     gateway that does the server's job (bench/gin -gateway: the same XML
#     answer from memory, decoded with encoding/xml on every request, the
#     same JSON bytes);
#  2. the same route and the price checker GET /veltapi/v1/articulos/<code>
#     (no token) on velt-server with the demo ERP holding ARTICLES articles.
# Every scenario at 64 connections (2 wrk threads) and at 1 (1 thread: wrk
# needs a connection per thread; the server pinned to one core and wrk to
# the other); the servers take turns within each round;
# medians of the rounds. CPU per request is the server process's user+system
# time (/proc/<pid>/stat, all its threads) over the requests wrk counted.
# "Others' CPU" is the share of the machine's CPU time that neither the server
# nor wrk used during the run (other people's work: this run's noise).
#   DURATION  seconds per wrk run (default 10)
#   ROUNDS    rounds (default 3)
#   ARTICLES  articles of the demo hardware store (default 50000)
#   BASELINE  a commit: instead of the scenarios above, the greeting
#             (GET /api/v4/), the token check (GET /api/v4/auth/verify) and
#             the article list on the benchmark component, each on this
#             tree's server and on the server built from that commit's
#             sources, in turn: what a change of the server's inner shape
#             costs.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
source bench/lib.sh
duration=${DURATION:-10}
rounds=${ROUNDS:-3}
articles=${ARTICLES:-50000}

install_missing wrk wrk curl curl python3 python3 "${go_tools[@]}"
build_bench velt-server velt_bench_rows velt_demo_erp velt-demo-data
start_work velt-routes-bench

# 1. The route on the benchmark component, and gin.
rows_port=$(free_port)
mkdir -p "$work/rows/root/EMPRESA"
start_velt rows "$rows_port" "$work/rows/root" \
  "$top/build-bench/components/bench_rows/libvelt_bench_rows.so"
rows_pid=$started_pid
rows_token=$(login "$rows_port" '{"numuser":"1","password":"x","folder":"EMPRESA","numalm":"1"}')

if [ -n "${BASELINE:-}" ]; then
  build_baseline "$BASELINE" velt-server velt_bench_rows
  base_port=$(free_port)
  mkdir -p "$work/base/root/EMPRESA"
  start_velt base "$base_port" "$work/base/root" \
    "$top/build-bench/baseline-$BASELINE/build/components/bench_rows/libvelt_bench_rows.so" \
    "" "build-bench/baseline-$BASELINE/build/velt-server"
  base_pid=$started_pid
  base_token=$(login "$base_port" '{"numuser":"1","password":"x","folder":"EMPRESA","numalm":"1"}')
fi

start_gin gin
# The same job as the server's: the component's XML answer decoded with
# encoding/xml on every request, then written with gin.
start_gin gateway -gateway

# 2. The demo ERP with a large hardware store (not needed beside a baseline).
[ -n "${BASELINE:-}" ] && articles=20
echo "creating the demo companies ($articles articles)..." >&2
build-bench/components/demo_erp/velt-demo-data "$work/erp" --articles "$articles" >/dev/null
demo_port=$(free_port)
start_velt demo "$demo_port" "$work/erp" \
  "$top/build-bench/components/demo_erp/libvelt_demo_erp.so" "\"V1FolderCia\"=\"$work/erp/FERRETERIA\""
demo_pid=$started_pid
demo_token=$(login "$demo_port" \
  '{"numuser":"1","password":"Super-1234","folder":"FERRETERIA","numalm":"1"}')
# The price checker is asked by bar code, as a scanner does, for an article
# in the middle of the catalogue.
middle=$(printf 'FE%05d' $((articles / 2)))
barcode=$(curl -sf "http://127.0.0.1:$demo_port/veltapi/v1/articulos/$middle" |
  python3 -c 'import json, sys; print(json.load(sys.stdin)["codigo"])')

# Every answer must be a 200 with rows before anything is timed.
route='/api/v4/inventario/articulos?q=tuerca'
check_answer "http://127.0.0.1:$rows_port$route" "$rows_token" '"numart"'
check_answer "http://127.0.0.1:$gin_port$route" "$gin_token" '"numart"'
check_answer "http://127.0.0.1:$gateway_port$route" "$gateway_token" '"numart"'
check_answer "http://127.0.0.1:$demo_port$route" "$demo_token" '"numart"'
check_answer "http://127.0.0.1:$demo_port/veltapi/v1/articulos/$barcode" - '"numart"'
warn_unless_same_body "velt-server and gin" "http://127.0.0.1:$rows_port$route" "$rows_token" \
  "http://127.0.0.1:$gin_port$route" "$gin_token"
warn_unless_same_body "velt-server and the gin gateway" "http://127.0.0.1:$rows_port$route" \
  "$rows_token" "http://127.0.0.1:$gateway_port$route" "$gateway_token"

# Scenarios: name (no blanks; "_" prints as a blank) server pid port token path;
# "-" for no token
scenarios=(
  "articulos?q=tuerca,_20_rows_from_memory velt/bench_rows $rows_pid $rows_port $rows_token $route"
  "articulos?q=tuerca,_20_rows_from_memory gin $gin_pid $gin_port $gin_token $route"
  "articulos?q=tuerca,_20_rows_from_memory gin+encoding/xml $gateway_pid $gateway_port $gateway_token $route"
  "articulos?q=tuerca,_demo_ERP_${articles}_articles velt/demo_erp $demo_pid $demo_port $demo_token $route"
  "/veltapi/v1/articulos/<barcode>,_demo_ERP_${articles}_articles velt/demo_erp $demo_pid $demo_port - /veltapi/v1/articulos/$barcode"
)
if [ -n "${BASELINE:-}" ]; then
  here="velt/$(tree_commit)"
  scenarios=()
  for entry in "greeting - /api/v4/" "token_check T /api/v4/auth/verify" \
    "articulos?q=tuerca,_20_rows_from_memory T $route"; do
    read -r name needs path <<<"$entry"
    scenarios+=("$name $here $rows_pid $rows_port $([ "$needs" = T ] && echo "$rows_token" || echo -) $path")
    scenarios+=("$name velt/$BASELINE $base_pid $base_port $([ "$needs" = T ] && echo "$base_token" || echo -) $path")
  done
fi

run() {  # record(yes|no) seconds connections name server pid port token path
  local record=$1 seconds=$2 conns=$3 name=$4 server=$5 pid=$6 port=$7 token=$8 path=$9
  local header=()
  [ "$token" = - ] || header=(-H "token: $token")
  measure_wrk "$pid" "$conns" "$seconds" "http://127.0.0.1:$port$path" "${header[@]}"
  [ "$record" = yes ] || return 0
  echo "${name},_${conns}_conn $server $rps $p50 $p99 $cpu $others" >>"$work/runs.txt"
}

# A short unrecorded run of each scenario first: caches, pages and the demo
# ERP's statements warm.
for entry in "${scenarios[@]}"; do
  read -r name server pid port token path <<<"$entry"
  run no 2 64 "$name" "$server" "$pid" "$port" "$token" "$path"
done

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for round in $(seq 1 "$rounds"); do
  for conns in 64 1; do
    for entry in "${scenarios[@]}"; do
      read -r name server pid port token path <<<"$entry"
      run yes "$duration" "$conns" "$name" "$server" "$pid" "$port" "$token" "$path"
    done
  done
  echo "round $round done (load average $(cut -d' ' -f1-3 /proc/loadavg))" >&2
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

echo "wrk ${duration}s per run, $rounds rounds, servers in turn; $(nproc) cores shared with wrk;"
echo "load average (1, 5, 15 min) before: $load_before, after: $load_after"
echo
python3 - "$work/runs.txt" <<'PY'
import statistics, sys
runs = {}
for line in open(sys.argv[1]):
    scenario, server, rps, p50, p99, cpu, others = line.split()
    key = (scenario.replace("_", " "), server)
    runs.setdefault(key, []).append(tuple(map(float, (rps, p50, p99, cpu, others))))
med = lambda values, i: statistics.median(v[i] for v in values)
print("| Scenario | Server | Requests/s | (range) | p50 | p99 | CPU per request | Others' CPU | Rounds |")
print("|---|---|---:|---:|---:|---:|---:|---:|---:|")
for (scenario, server), v in runs.items():
    lo, hi = min(x[0] for x in v), max(x[0] for x in v)
    print(f"| {scenario} | {server} | {med(v, 0):,.0f} | {lo:,.0f}-{hi:,.0f} | {med(v, 1):.0f} µs "
          f"| {med(v, 2):.0f} µs | {med(v, 3):.1f} µs | {med(v, 4):.0f}% | {len(v)} |")
print()
for (scenario, server), v in runs.items():
    if server.startswith("gin") and (scenario, "velt/bench_rows") in runs:
        velt = runs[(scenario, "velt/bench_rows")]
        print(f"- {scenario}: velt/{server} requests/s {med(velt, 0) / med(v, 0):.2f}, "
              f"p50 {med(velt, 1) / med(v, 1):.2f}, CPU per request {med(velt, 3) / med(v, 3):.2f}")
print()
print("Every run, in the order taken (requests/s, p50 µs, p99 µs, CPU µs per request, others' CPU %):")
for line in open(sys.argv[1]):
    print("   ", line.rstrip())
PY
