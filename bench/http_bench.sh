#!/usr/bin/env bash
# The server's per-request cost beside reference servers, with wrk on
# 127.0.0.1, every scenario at 64 connections (2 wrk threads) and at 1:
#  - a CORS preflight (OPTIONS, the global chain only) and the greeting
#    (GET /api/v4/, on the network thread) against nginx answering the same
#    bytes;
#  - the token check (GET /api/v4/auth/verify) against the gin baseline of
#    bench/gin (a token header checked against a map, 20 rows of JSON written
#    from memory);
#  - the company list (GET /api/v4/auth/empresas, three component calls) on
#    the demo ERP, against the server and demo ERP of the commit BASELINE
#    (default d2d7cf8, before handlers moved to the network thread, the
#    worker pool was replaced and the demo ERP's company check was cached),
#    built from that commit's sources.
# The servers take turns within each round; medians of the rounds. CPU per
# request is the server's user+system time (/proc, all threads and children)
# over the requests wrk counted.
#   DURATION  seconds per wrk run (default 10)
#   ROUNDS    rounds (default 3)
#   BASELINE  commit of the earlier server for the company list
#   CONNS     connection counts to run (default "64 1")
# The 1-connection runs pin the server to one core and wrk to the other
# (taskset), so that the tail latency is the server's and not the two
# programs taking turns on one core.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
source bench/lib.sh
duration=${DURATION:-10}
rounds=${ROUNDS:-3}
baseline=${BASELINE:-d2d7cf8}
conn_counts=${CONNS:-64 1}

# Benchmark-only tools: the server needs none of them.
need=()
command -v wrk >/dev/null || need+=(wrk)
command -v nginx >/dev/null || [ -x /usr/sbin/nginx ] || need+=(nginx-light)
command -v go >/dev/null || need+=(golang-go)
[ -d /usr/share/gocode/src/github.com/gin-gonic/gin ] || need+=(golang-github-gin-gonic-gin-dev)
if [ ${#need[@]} -gt 0 ]; then
  sudo_cmd=$([ "$(id -u)" = 0 ] || echo sudo)
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${need[@]}" >/dev/null
fi
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

generator=()
[ -f build-bench/CMakeCache.txt ] || generator=(-G Ninja)
cmake -S . -B build-bench "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DVELT_TESTS=OFF \
  -DVELT_BENCH=ON >/dev/null
cmake --build build-bench -j"$(nproc)" --target velt-server velt_demo_erp velt-demo-data >/dev/null

# The earlier server and demo ERP, from the baseline commit's sources.
base_build=build-bench/baseline-$baseline/build
build_baseline "$baseline" velt-server velt_demo_erp

work=$(mktemp -d /tmp/velt-http-bench.XXXXXX)
pids=()
nginx_pid=""
# Every step may fail (a process already gone) without skipping the others.
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  if [ -n "$nginx_pid" ]; then kill "$nginx_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM


# The demo companies, once for both servers.
build-bench/components/demo_erp/velt-demo-data "$work/erp" >/dev/null

demo_lines="\"V1FolderCia\"=\"$work/erp/FERRETERIA\""
start_velt velt "$(free_port)" "$work/erp" "$top/build-bench/components/demo_erp/libvelt_demo_erp.so" \
  "$demo_lines"
velt_pid=$started_pid
velt_port=$started_port
start_velt before "$(free_port)" "$work/erp" "$top/$base_build/components/demo_erp/libvelt_demo_erp.so" \
  "$demo_lines" "$base_build/velt-server"
before_pid=$started_pid
before_port=$started_port
velt_token=$(login "$velt_port" \
  '{"numuser":"1","password":"Super-1234","folder":"FERRETERIA","numalm":"1"}')

# nginx with its own prefix, configuration and pid file.
nginx_port=$(free_port)
mkdir -p "$work/nginx/tmp"
sed -e "s|@PREFIX@|$work/nginx|g" -e "s|@PORT@|$nginx_port|g" -e "s|@WORKERS@|$(nproc)|g" \
  bench/http/nginx.conf.in >"$work/nginx/nginx.conf"
"$nginx_bin" -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon on;' 2>/dev/null
wait_for_port "$nginx_port"
nginx_pid=$(cat "$work/nginx/nginx.pid")

# gin, built from Debian's packages in GOPATH mode (no module download).
(cd bench/gin && GO111MODULE=off GOPATH=/usr/share/gocode GOCACHE="$top/build-bench/gocache" \
  GOFLAGS= go build -o "$work/gin-bench" .)
gin_port=$(free_port)
"$work/gin-bench" -addr "127.0.0.1:$gin_port" >"$work/gin.log" 2>&1 &
pids+=($!)
gin_pid=$!
wait_for_port "$gin_port"
gin_token=$(curl -sf -X POST "http://127.0.0.1:$gin_port/api/v4/auth/login" -d '{}' |
  python3 -c 'import json, sys; print(json.load(sys.stdin)["result"]["token"])')

# Every answer must be what the scenario says before anything is timed.
check() {  # expected_status url [token]
  local status
  status=$(curl -s -o "$work/check.txt" -w '%{http_code}' ${3:+-H "token: $3"} "$2")
  if [ "$status" != "$1" ]; then
    echo "unexpected answer ($status) from $2:" >&2
    head -c 400 "$work/check.txt" >&2
    exit 1
  fi
}
check 200 "http://127.0.0.1:$velt_port/api/v4/"
check 200 "http://127.0.0.1:$nginx_port/api/v4/"
check 200 "http://127.0.0.1:$velt_port/api/v4/auth/verify" "$velt_token"
check 200 "http://127.0.0.1:$gin_port/api/v4/inventario/articulos?q=tuerca" "$gin_token"
check 200 "http://127.0.0.1:$velt_port/api/v4/auth/empresas"
check 200 "http://127.0.0.1:$before_port/api/v4/auth/empresas"

ticks_per_s=$(getconf CLK_TCK)


run() {  # server pid port scenario connections method path [token]
  local server=$1 pid=$2 port=$3 scenario=$4 conns=$5 method=$6 path=$7 token=${8:-}
  local args=(--latency) out before after
  [ "$method" = OPTIONS ] && args+=(-s bench/http/options.lua)
  [ -n "$token" ] && args+=(-H "token: $token")
  local threads=$((conns < 2 ? 1 : 2)) pin=()
  if [ "$conns" = 1 ]; then
    pin_server "$pid" 1
    pin=(taskset -c 0)
  fi
  before=$(cpu_ticks "$pid")
  out=$("${pin[@]}" wrk -t"$threads" -c"$conns" -d"${duration}s" "${args[@]}" \
    "http://127.0.0.1:$port$path")
  after=$(cpu_ticks "$pid")
  [ "$conns" = 1 ] && pin_server "$pid" 0-1
  local rps requests p50 p99 cpu
  rps=$(awk '/^Requests\/sec/ {print $2}' <<<"$out")
  requests=$(awk '/requests in/ {print $1}' <<<"$out")
  p50=$(to_us "$(awk '$1 == "50%" {print $2}' <<<"$out")")
  p99=$(to_us "$(awk '$1 == "99%" {print $2}' <<<"$out")")
  cpu=$(awk -v t=$((after - before)) -v hz="$ticks_per_s" -v n="$requests" \
    'BEGIN {print t / hz * 1000000 / n}')
  echo "$server $scenario $rps $p50 $p99 $cpu" >>"$work/runs.txt"
}

velt=(velt "$velt_pid" "$velt_port")
nginx=(nginx "$nginx_pid" "$nginx_port")
gin=(gin "$gin_pid" "$gin_port")
before=(velt-$baseline "$before_pid" "$before_port")
for round in $(seq 1 "$rounds"); do
  for conns in $conn_counts; do
    options="OPTIONS_/api/v4/ventas/clientes,_${conns}_conn"
    run "${velt[@]}" "$options" "$conns" OPTIONS /api/v4/ventas/clientes
    run "${nginx[@]}" "$options" "$conns" OPTIONS /api/v4/ventas/clientes
    greeting="GET_/api/v4/,_${conns}_conn"
    run "${velt[@]}" "$greeting" "$conns" GET /api/v4/
    run "${nginx[@]}" "$greeting" "$conns" GET /api/v4/
    token="token_check,_${conns}_conn"
    run "${velt[@]}" "$token" "$conns" GET /api/v4/auth/verify "$velt_token"
    run "${gin[@]}" "$token" "$conns" GET '/api/v4/inventario/articulos?q=tuerca' "$gin_token"
    empresas="GET_/api/v4/auth/empresas_(demo_ERP),_${conns}_conn"
    run "${velt[@]}" "$empresas" "$conns" GET /api/v4/auth/empresas
    run "${before[@]}" "$empresas" "$conns" GET /api/v4/auth/empresas
  done
  echo "round $round done" >&2
done

echo "wrk ${duration}s per run, $rounds rounds, servers in turn; $(nproc) cores shared with wrk"
echo
python3 bench/http/summarize.py "$work/runs.txt"
