#!/usr/bin/env bash
# The article list with a search text on velt-server and the demo ERP, one
# demo ERP library after another: what the server process spends per request
# and what the kernel does for it.
#   bench/demo_erp/search_server_bench.sh LIBRARY [LIBRARY...]
# Each LIBRARY is a build of libvelt_demo_erp.so; in each round, for each
# number of connections, the libraries take turns, each on a fresh
# velt-server on 127.0.0.1 over the same demo companies, with wrk asking
# GET /api/v4/inventario/articulos?q=$Q for DURATION seconds after a second's
# warm-up. perf stat counts, over the timed run, the server's page faults and
# its madvise, newfstatat and fcntl calls. CPU per request is the server
# process's user and system time (/proc/<pid>/stat) over the requests wrk
# counted. With one connection the server runs on one core and wrk on the
# other, unless PIN=0.
#   Q          search text (default ZZZZ: found nowhere)
#   CONNS      connection counts (default "1 64")
#   DURATION   seconds per run (default 5)
#   ROUNDS     rounds (default 3)
#   ARTICLES   articles of the demo hardware store (default 50000)
#   SERVER     velt-server to run (default build-bench/velt-server)
#   DEMO_DATA  velt-demo-data (default build-bench/components/demo_erp/velt-demo-data)
#   PIN        0: never pin the server and wrk to cores (default 1)
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/lib.sh
[ $# -ge 1 ] || {
  sed -n '2,22p' "$0" >&2
  exit 2
}
q=${Q:-ZZZZ}
conns_list=${CONNS:-1 64}
duration=${DURATION:-5}
rounds=${ROUNDS:-3}
articles=${ARTICLES:-50000}
server=$(realpath "${SERVER:-build-bench/velt-server}")
demo_data=${DEMO_DATA:-build-bench/components/demo_erp/velt-demo-data}
for tool in wrk curl python3 perf; do
  command -v "$tool" >/dev/null || {
    echo "needs $tool" >&2
    exit 1
  }
done

start_work velt-search-bench
echo "creating the demo companies ($articles articles)..." >&2
"$demo_data" "$work/erp" --articles "$articles" >/dev/null
events=page-faults,syscalls:sys_enter_madvise,syscalls:sys_enter_newfstatat,syscalls:sys_enter_fcntl

run() {  # library connections
  local library=$1 conns=$2 port threads token url pin=() u0 s0 u1 s1 out requests
  port=$(free_port)
  rm -rf "$work/server"
  start_velt server "$port" "$work/erp" "$(realpath "$library")" \
    "\"V1FolderCia\"=\"$work/erp/FERRETERIA\"" "$server"
  token=$(login "$port" '{"numuser":"1","password":"Super-1234","folder":"FERRETERIA","numalm":"1"}')
  url="http://127.0.0.1:$port/api/v4/inventario/articulos?q=$q"
  threads=$((conns < 2 ? 1 : 2))
  if [ "$conns" = 1 ] && [ "${PIN:-1}" != 0 ]; then
    pin_server "$started_pid" 1
    pin=(taskset -c 0)
  fi
  "${pin[@]}" wrk -t"$threads" -c"$conns" -d1s -H "token: $token" "$url" >/dev/null
  perf stat -x, -e "$events" -o "$work/perf.csv" -p "$started_pid" &
  local perf_pid=$!
  sleep 0.5
  read -r u0 s0 < <(awk '{print $14, $15}' "/proc/$started_pid/stat")
  out=$("${pin[@]}" wrk -t"$threads" -c"$conns" -d"${duration}s" -H "token: $token" "$url")
  read -r u1 s1 < <(awk '{print $14, $15}' "/proc/$started_pid/stat")
  kill -INT "$perf_pid"
  wait "$perf_pid" || true
  kill "$started_pid"
  wait "$started_pid" || true
  requests=$(awk '/requests in/ {print $1}' <<<"$out")
  awk -F, -v lib="$library" -v c="$conns" -v n="$requests" -v hz="$(getconf CLK_TCK)" \
    -v u="$((u1 - u0))" -v s="$((s1 - s0))" '
    NF > 2 { sub(/^syscalls:sys_enter_/, "", $3); count[$3] = $1 / n }
    END {
      printf "%-50s %3d conns %7d requests  CPU %6.1f us (user %6.1f, system %5.1f)", lib, c, n,
        (u + s) / hz * 1e6 / n, u / hz * 1e6 / n, s / hz * 1e6 / n
      printf "  faults %5.2f  madvise %4.2f  newfstatat %4.2f  fcntl %4.2f per request\n",
        count["page-faults"], count["madvise"], count["newfstatat"], count["fcntl"]
    }' "$work/perf.csv"
}

for round in $(seq 1 "$rounds"); do
  echo "round $round, Q=$q" >&2
  for conns in $conns_list; do
    for library in "$@"; do run "$library" "$conns"; done
  done
done
