#!/usr/bin/env bash
# Measures velt-server against nginx on loopback with wrk: a CORS preflight
# (OPTIONS, answered by the global chain) and the greeting (GET /api/v4/, a
# route handler on the worker pool), at 64 connections and at 1, several
# rounds taken in turn, medians reported as a Markdown table.
#   DURATION  seconds per wrk run (default 10)
#   ROUNDS    rounds (default 3)
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
duration=${DURATION:-10}
rounds=${ROUNDS:-3}

missing=()
command -v wrk >/dev/null || missing+=(wrk)
command -v nginx >/dev/null || [ -x /usr/sbin/nginx ] || missing+=(nginx-light)
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=$([ "$(id -u)" = 0 ] || echo sudo)
  $sudo_cmd apt-get install -y "${missing[@]}"
fi
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVELT_TESTS=OFF -DVELT_BENCH=OFF >/dev/null
cmake --build build-bench -j"$(nproc)" --target velt-server >/dev/null

work=$(mktemp -d /tmp/velt-http-bench.XXXXXX)
server_pid=""
nginx_pid=""
# Every step may fail (a process already gone) without skipping the others:
# a killed server's status must not stop the clean-up before nginx is stopped.
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  if [ -n "$nginx_pid" ]; then kill "$nginx_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}
wait_for_port() {
  for _ in $(seq 1 200); do
    (exec 3<>/dev/tcp/127.0.0.1/"$1") 2>/dev/null && return 0
    sleep 0.05
  done
  echo "nothing listens on port $1" >&2
  return 1
}

# velt-server, from a private copy so that its log file stays in $work.
velt_port=$(free_port)
mkdir -p "$work/velt/root/EMPRESA1"
cp build-bench/velt-server "$work/velt/velt-server"
cat >"$work/velt/registry.reg" <<REG
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\\Software\\VELT\\Server]
"ApiHost"="127.0.0.1"
"ApiPort"="$velt_port"
"RootFolder"="$work/velt/root"
"V1FolderCia"="$work/velt/root/EMPRESA1"
REG
(cd "$work/velt" && exec env VELT_REGISTRY="$work/velt/registry.reg" ./velt-server run \
  >"$work/velt/stdout.log" 2>"$work/velt/stderr.log") &
server_pid=$!
wait_for_port "$velt_port"

# nginx with its own prefix, configuration and pid file.
nginx_port=$(free_port)
mkdir -p "$work/nginx/tmp"
sed -e "s|@PREFIX@|$work/nginx|g" -e "s|@PORT@|$nginx_port|g" -e "s|@WORKERS@|$(nproc)|g" \
  bench/http/nginx.conf.in >"$work/nginx/nginx.conf"
"$nginx_bin" -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon on;' 2>/dev/null
wait_for_port "$nginx_port"
nginx_pid=$(cat "$work/nginx/nginx.pid")

# CPU ticks (user + system) of a process and its children that are alive.
cpu_ticks() {
  local total=0 pid
  for pid in "$1" $(ps -o pid= --ppid "$1"); do
    [ -r "/proc/$pid/stat" ] || continue
    total=$((total + $(awk '{print $14 + $15}' "/proc/$pid/stat")))
  done
  echo "$total"
}
to_us() {  # wrk latency ("812.00us", "1.20ms", "2.00s") in microseconds
  awk -v v="$1" 'BEGIN {
    n = v + 0
    if (v ~ /us$/) print n; else if (v ~ /ms$/) print n * 1000; else if (v ~ /s$/) print n * 1000000
  }'
}
ticks_per_s=$(getconf CLK_TCK)

run() {  # server pid port scenario connections method path
  local server=$1 pid=$2 port=$3 scenario=$4 conns=$5 method=$6 path=$7 script=() out before after
  [ "$method" = OPTIONS ] && script=(-s bench/http/options.lua)
  local threads=$((conns < 2 ? 1 : 2))
  before=$(cpu_ticks "$pid")
  out=$(wrk -t"$threads" -c"$conns" -d"${duration}s" --latency "${script[@]}" \
    "http://127.0.0.1:$port$path")
  after=$(cpu_ticks "$pid")
  local rps requests p50 p99 cpu
  rps=$(awk '/^Requests\/sec/ {print $2}' <<<"$out")
  requests=$(awk '/requests in/ {print $1}' <<<"$out")
  p50=$(to_us "$(awk '$1 == "50%" {print $2}' <<<"$out")")
  p99=$(to_us "$(awk '$1 == "99%" {print $2}' <<<"$out")")
  cpu=$(awk -v t=$((after - before)) -v hz="$ticks_per_s" -v n="$requests" \
    'BEGIN {print t / hz * 1000000 / n}')
  echo "$server $scenario $rps $p50 $p99 $cpu" >>"$work/runs.txt"
}

scenarios=(  # name (no blanks; "_" prints as a blank), connections, method, path
  "OPTIONS_/api/v4/ventas/clientes,_64_conn 64 OPTIONS /api/v4/ventas/clientes"
  "OPTIONS_/api/v4/ventas/clientes,_1_conn 1 OPTIONS /api/v4/ventas/clientes"
  "GET_/api/v4/,_64_conn 64 GET /api/v4/"
  "GET_/api/v4/,_1_conn 1 GET /api/v4/"
)
for round in $(seq 1 "$rounds"); do
  for entry in "${scenarios[@]}"; do
    read -r name conns method path <<<"$entry"
    run velt "$server_pid" "$velt_port" "$name" "$conns" "$method" "$path"
    run nginx "$nginx_pid" "$nginx_port" "$name" "$conns" "$method" "$path"
  done
  echo "round $round done" >&2
done

echo "wrk ${duration}s per run, $rounds rounds, server and nginx in turn; $(nproc) cores shared with wrk"
echo
python3 bench/http/summarize.py "$work/runs.txt"
