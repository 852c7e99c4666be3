#!/usr/bin/env bash
# How the network threads share their loops with component calls, measured
# end to end with wrk on 127.0.0.1 against velt-server on the benchmark
# component (components/bench_rows: 20 article rows from memory; a search
# for "espera-N" makes its call last N ms).
#
# Servers, in turn within each round:
#  - velt/<commit>: this tree's server (a network thread makes short calls
#    itself, one per turn of its loop; a watch hands a loop whose call lasts
#    over 2 ms to a pool thread);
#  - velt/promote-at-call: the same tree built with
#    VELT_LANE_PROMOTES_AT_CALL, the classic leader/followers form: a pool
#    thread takes the loop whenever a call begins, with no clock and no watch;
#  - with BASELINE="<commit> ...", each of those commits' server as well.
#
# Scenarios:
#  - fast beside N ms calls (N = 0, 1, 5, 500): 64 connections make
#    back-to-back article searches whose call lasts N ms, while 2 more
#    connections ask for the greeting (GET /api/v4/), then for the token
#    check (GET /api/v4/auth/verify): the fast requests' p50, p99 and
#    slowest. This is the figure that matters here, more than the load's.
#  - greeting, token check and article list alone, at 64 connections (2 wrk
#    threads) and at 1 (the server pinned to one core and wrk to the other):
#    requests per second, p99 and CPU per request (the server's user+system
#    time over the requests wrk counted).
# Medians of the rounds; "others' CPU" is the share of the machine's CPU that
# neither the server nor wrk used (other people's work: this run's noise).
#   DURATION  seconds per wrk run (default 8)
#   ROUNDS    rounds (default 3)
#   BASELINE  commits to compare as well, separated by blanks
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
source bench/lib.sh
duration=${DURATION:-8}
rounds=${ROUNDS:-3}

need=()
command -v wrk >/dev/null || need+=(wrk)
command -v curl >/dev/null || need+=(curl)
command -v python3 >/dev/null || need+=(python3)
if [ ${#need[@]} -gt 0 ]; then
  sudo_cmd=$([ "$(id -u)" = 0 ] || echo sudo)
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${need[@]}" >/dev/null
fi

generator=()
[ -f build-bench/CMakeCache.txt ] || generator=(-G Ninja)
cmake -S . -B build-bench "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DVELT_TESTS=OFF \
  -DVELT_BENCH=ON -DVELT_LANE_PROMOTES_AT_CALL=OFF >/dev/null
cmake --build build-bench -j"$(nproc)" --target velt-server velt_bench_rows >/dev/null
generator=()
[ -f build-bench/promote-at-call/CMakeCache.txt ] || generator=(-G Ninja)
cmake -S . -B build-bench/promote-at-call "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
  -DVELT_TESTS=OFF -DVELT_BENCH=OFF -DVELT_LANE_PROMOTES_AT_CALL=ON >/dev/null
cmake --build build-bench/promote-at-call -j"$(nproc)" --target velt-server >/dev/null

start_work velt-lanes-bench

rows_library="$top/build-bench/components/bench_rows/libvelt_bench_rows.so"
here="velt/$(tree_commit)"
servers=()  # name pid port token
add_server() {  # name executable
  local port token
  port=$(free_port)
  mkdir -p "$work/$1/root/EMPRESA"
  start_velt "$1" "$port" "$work/$1/root" "$rows_library" "" "$2"
  token=$(login "$port" '{"numuser":"1","password":"x","folder":"EMPRESA","numalm":"1"}')
  servers+=("$1 $started_pid $port $token")
}
add_server "$here" build-bench/velt-server
add_server velt/promote-at-call build-bench/promote-at-call/velt-server
for commit in ${BASELINE:-}; do
  build_baseline "$commit" velt-server
  add_server "velt/$commit" "build-bench/baseline-$commit/build/velt-server"
done

machine_ticks() { awk '/^cpu / {print $2 + $3 + $4 + $7 + $8}' /proc/stat; }
ticks_per_s=$(getconf CLK_TCK)
search='/api/v4/inventario/articulos?q='

# wrk's figures of one run: requests/s, p50, p99 and slowest in µs, requests.
wrk_figures() {  # wrk output
  local max
  max=$(awk '$1 == "Latency" {print $4}' <<<"$1")
  echo "$(awk '/^Requests\/sec/ {print $2}' <<<"$1")" \
    "$(to_us "$(awk '$1 == "50%" {print $2}' <<<"$1")")" \
    "$(to_us "$(awk '$1 == "99%" {print $2}' <<<"$1")")" \
    "$(to_us "$max")" "$(awk '/requests in/ {print $1}' <<<"$1")"
}

others_share() {  # machine_ticks_used server_ticks seconds → % of the machine
  awk -v m="$1" -v s="$2" -v t="$3" -v hz="$ticks_per_s" -v cores="$(nproc)" \
    'BEGIN {o = (m - s) / hz; if (o < 0) o = 0; print 100 * o / (t * cores)}'
}

# Fast requests beside a load of calls that last `wait` ms.
beside() {  # server pid port token wait fast_name fast_path
  local server=$1 port=$3 token=$4 wait=$5 name=$6 path=$7 out figures
  wrk -t1 -c64 -d"$((duration + 2))s" -H "token: $token" \
    "http://127.0.0.1:$port${search}espera-$wait" >/dev/null &
  local load=$!
  sleep 1
  out=$(wrk -t1 -c2 -d"${duration}s" --latency -H "token: $token" "http://127.0.0.1:$port$path")
  wait "$load"
  read -r rps p50 p99 max _ <<<"$(wrk_figures "$out")"
  echo "${name}_beside_${wait}_ms_calls $server $rps $p50 $p99 $max" >>"$work/beside.txt"
}

# One route alone at `conns` connections.
alone() {  # server pid port token conns name path
  local server=$1 pid=$2 port=$3 token=$4 conns=$5 name=$6 path=$7
  local threads=$((conns < 2 ? 1 : 2)) pin=() out before after m_before m_after start end
  if [ "$conns" = 1 ]; then
    pin_server "$pid" 1
    pin=(taskset -c 0)
  fi
  start=$(date +%s.%N)
  m_before=$(machine_ticks)
  before=$(cpu_ticks "$pid")
  out=$("${pin[@]}" wrk -t"$threads" -c"$conns" -d"${duration}s" --latency \
    -H "token: $token" "http://127.0.0.1:$port$path")
  after=$(cpu_ticks "$pid")
  m_after=$(machine_ticks)
  end=$(date +%s.%N)
  [ "$conns" = 1 ] && pin_server "$pid" 0-1
  if grep -q 'Non-2xx' <<<"$out"; then
    echo "non-2xx answers from $server on $path:" >&2
    echo "$out" >&2
    exit 1
  fi
  local rps p50 p99 max requests cpu seconds
  read -r rps p50 p99 max requests <<<"$(wrk_figures "$out")"
  cpu=$(awk -v t=$((after - before)) -v hz="$ticks_per_s" -v n="$requests" \
    'BEGIN {print t / hz * 1000000 / n}')
  seconds=$(awk -v a="$start" -v b="$end" 'BEGIN {print b - a}')
  # wrk's own CPU counts as others' here: the figure is an upper bound.
  echo "${name},_${conns}_conn $server $rps $p50 $p99 $cpu" \
    "$(others_share $((m_after - m_before)) $((after - before)) "$seconds")" >>"$work/alone.txt"
}

fast=("greeting /api/v4/" "token_check /api/v4/auth/verify")
for entry in "${servers[@]}"; do  # warm-up, unrecorded
  read -r server pid port token <<<"$entry"
  wrk -t2 -c64 -d2s -H "token: $token" "http://127.0.0.1:$port${search}tuerca" >/dev/null
done
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for round in $(seq 1 "$rounds"); do
  for wait in 0 1 5 500; do
    for f in "${fast[@]}"; do
      for entry in "${servers[@]}"; do
        read -r server pid port token <<<"$entry"
        beside "$server" "$pid" "$port" "$token" "$wait" $f
      done
    done
  done
  for conns in 64 1; do
    for f in "${fast[@]}" "article_list ${search}tuerca"; do
      for entry in "${servers[@]}"; do
        read -r server pid port token <<<"$entry"
        alone "$server" "$pid" "$port" "$token" "$conns" $f
      done
    done
  done
  echo "round $round done (load average $(cut -d' ' -f1-3 /proc/loadavg))" >&2
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

echo "wrk ${duration}s per run, $rounds rounds, servers in turn; $(nproc) cores shared with wrk;"
echo "load average (1, 5, 15 min) before: $load_before, after: $load_after"
echo
python3 - "$work/beside.txt" "$work/alone.txt" <<'PY'
import statistics, sys
def table(path):
    runs = {}
    for line in open(path):
        scenario, server, *values = line.split()
        runs.setdefault((scenario.replace("_", " "), server), []).append(list(map(float, values)))
    return runs
med = lambda values, i: statistics.median(v[i] for v in values)
print("Fast requests (2 connections) beside 64 connections of calls:")
print()
print("| Scenario | Server | p50 | p99 | slowest | Requests/s | Rounds |")
print("|---|---|---:|---:|---:|---:|---:|")
for (scenario, server), v in table(sys.argv[1]).items():
    print(f"| {scenario} | {server} | {med(v, 1):.0f} µs | {med(v, 2):.0f} µs | {med(v, 3):.0f} µs "
          f"| {med(v, 0):,.0f} | {len(v)} |")
print()
print("Each route alone:")
print()
print("| Scenario | Server | Requests/s | (range) | p99 | CPU per request | Others' CPU | Rounds |")
print("|---|---|---:|---:|---:|---:|---:|---:|")
for (scenario, server), v in table(sys.argv[2]).items():
    lo, hi = min(x[0] for x in v), max(x[0] for x in v)
    print(f"| {scenario} | {server} | {med(v, 0):,.0f} | {lo:,.0f}-{hi:,.0f} | {med(v, 2):.0f} µs "
          f"| {med(v, 3):.1f} µs | {med(v, 4):.0f}% | {len(v)} |")
print()
print("Every run, in the order taken:")
for path in sys.argv[1:]:
    for line in open(path):
        print("   ", line.rstrip())
PY
