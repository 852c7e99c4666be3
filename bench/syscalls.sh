#!/usr/bin/env bash
# System calls per request of the article list (GET
# /api/v4/inventario/articulos?q=tuerca, one component call, 20 rows from
# memory on components/bench_rows), counted with the kernel's system call
# tracepoints (perf stat, attached to the server while wrk runs), at 1
# connection and at 64 (CONNS); with BASELINE=<commit>, that commit's server
# too.
# Counting by tracepoint barely slows the server, so the calls are those of
# a server at full speed (strace would slow it until every read finds its
# request waiting). Needs permission to read tracepoints (root, or
# kernel.perf_event_paranoid at most 1).
#   DURATION  seconds per wrk run (default 5)
#   CONNS     connection counts, separated by blanks (default "1 64")
#   BASELINE  a commit to count as well
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
source bench/lib.sh
duration=${DURATION:-5}

install_missing wrk wrk curl curl perf linux-perf
build_bench velt-server velt_bench_rows

start_work velt-syscalls

rows_library="$top/build-bench/components/bench_rows/libvelt_bench_rows.so"
servers=("velt/$(tree_commit) build-bench/velt-server")
if [ -n "${BASELINE:-}" ]; then
  build_baseline "$BASELINE" velt-server
  servers+=("velt/$BASELINE build-bench/baseline-$BASELINE/build/velt-server")
fi

events=(recvfrom sendmsg sendto writev epoll_wait epoll_ctl write futex)
printf '| Server | Connections | Requests | recvfrom | of them EAGAIN | sendmsg/sendto/writev | epoll_wait | epoll_ctl | futex | write (log) | all |\n'
printf '|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n'
for entry in "${servers[@]}"; do
  read -r name executable <<<"$entry"
  port=$(free_port)
  mkdir -p "$work/$name/root/EMPRESA"
  start_velt "$name" "$port" "$work/$name/root" "$rows_library" "" "$executable"
  token=$(login "$port" '{"numuser":"1","password":"x","folder":"EMPRESA","numalm":"1"}')
  for conns in ${CONNS:-1 64}; do
    threads=$((conns < 2 ? 1 : 2))
    counts="$work/counts-$conns.csv"
    perf_args=()
    for e in "${events[@]}"; do perf_args+=(-e "syscalls:sys_enter_$e"); done
    perf_args+=(-e syscalls:sys_exit_recvfrom --filter 'ret == -11' -e raw_syscalls:sys_enter)
    perf stat -x, -o "$counts" -p "$started_pid" "${perf_args[@]}" -- sleep $((duration + 1)) &
    counter=$!
    sleep 0.5
    requests=$(wrk -t"$threads" -c"$conns" -d"${duration}s" -H "token: $token" \
      "http://127.0.0.1:$port/api/v4/inventario/articulos?q=tuerca" |
      awk '/requests in/ {print $1}')
    wait "$counter"
    python3 - "$counts" "$requests" "$name" "$conns" <<'PY'
import sys
path, requests, name, conns = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
count = {}
for line in open(path):
    parts = line.strip().split(",")
    if len(parts) > 2 and parts[0].isdigit():
        count[parts[2].split(":")[1]] = int(parts[0])
per = lambda event: f"{count.get(event, 0) / requests:.2f}"
sends = sum(count.get(f"sys_enter_{c}", 0) for c in ("sendmsg", "sendto", "writev"))
print(f"| {name} | {conns} | {requests:,} | {per('sys_enter_recvfrom')} | "
      f"{per('sys_exit_recvfrom')} | {sends / requests:.2f} | {per('sys_enter_epoll_wait')} | "
      f"{per('sys_enter_epoll_ctl')} | {per('sys_enter_futex')} | {per('sys_enter_write')} | "
      f"{per('sys_enter')} |")
PY
  done
  kill "$started_pid"
  wait "$started_pid" 2>/dev/null || true
done
