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

install_missing wrk wrk curl curl python3 python3 /usr/sbin/nginx nginx-light "${go_tools[@]}"
build_bench velt-server velt_demo_erp velt-demo-data

# The earlier server and demo ERP, from the baseline commit's sources.
base_build=build-bench/baseline-$baseline/build
build_baseline "$baseline" velt-server velt_demo_erp

start_work velt-http-bench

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

start_nginx
start_gin gin

# Every answer must be what the scenario says before anything is timed.
check_answer "http://127.0.0.1:$velt_port/api/v4/"
check_answer "http://127.0.0.1:$nginx_port/api/v4/"
check_answer "http://127.0.0.1:$velt_port/api/v4/auth/verify" "$velt_token"
check_answer "http://127.0.0.1:$gin_port/api/v4/inventario/articulos?q=tuerca" "$gin_token"
check_answer "http://127.0.0.1:$velt_port/api/v4/auth/empresas"
check_answer "http://127.0.0.1:$before_port/api/v4/auth/empresas"

run() {  # server pid port scenario connections method path [token]
  local server=$1 pid=$2 port=$3 scenario=$4 conns=$5 method=$6 path=$7 token=${8:-}
  local args=()
  if [ "$method" = OPTIONS ]; then args+=(-s bench/http/options.lua); fi
  if [ -n "$token" ]; then args+=(-H "token: $token"); fi
  measure_wrk "$pid" "$conns" "$duration" "http://127.0.0.1:$port$path" "${args[@]}"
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
