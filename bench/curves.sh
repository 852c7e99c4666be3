#!/usr/bin/env bash
# Requests per second, CPU per request and tail latency against the number of
# connections (1, 16, 64, 256), for three scenarios each beside its
# references, with wrk on 127.0.0.1:
#  - greeting: GET /api/v4/ on velt-server, beside nginx answering the same
#    bytes (bench/http/nginx.conf.in);
#  - token_check: GET /api/v4/auth/verify on velt-server, beside the gin
#    program of bench/gin (its token header checked against a map, 20 rows
#    written from memory: the reference bench/http_bench.sh uses);
#  - article_list: GET /api/v4/inventario/articulos?q=tuerca on velt-server
#    with the benchmark component (components/bench_rows: the 20 rows' XML
#    answer from memory, decoded and written as JSON), beside the same rows
#    written by gin from Go structs and beside the gin gateway (bench/gin
#    -gateway: the same XML decoded with encoding/xml on every request).
# One velt-server serves the three scenarios. Within each round, for each
# connection count, the servers take turns; medians of the rounds. The
# 1-connection runs pin the server to one core and wrk to the other.
#
# Writes one line per run to bench/results/curves.tsv (OUT): scenario,
# server, connections, round, requests/s, the server's CPU µs per request
# (user+system, all threads and children, over the requests wrk counted),
# p50 and p99 in µs, and others' CPU (the share of the machine that neither
# the server nor wrk used: the noise of the run), below comment lines that
# say what was measured, when and how. Prints the table of medians;
# bench/plot.sh draws the curves.
#   DURATION   seconds per wrk run (default 5)
#   ROUNDS     rounds (default 3)
#   CONNS      connection counts (default "1 16 64 256")
#   SCENARIOS  which scenarios (default "greeting token_check article_list")
#   OUT        the TSV file (default bench/results/curves.tsv)
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
source bench/lib.sh
duration=${DURATION:-5}
rounds=${ROUNDS:-3}
conn_counts=${CONNS:-1 16 64 256}
wanted=${SCENARIOS:-greeting token_check article_list}
out=${OUT:-bench/results/curves.tsv}

install_missing wrk wrk curl curl python3 python3 /usr/sbin/nginx nginx-light "${go_tools[@]}"
build_bench velt-server velt_bench_rows
start_work velt-curves

# wrk is one client address holding every connection: the shares one client
# may hold of connections and queued requests are raised past what the runs
# open, so that the server is measured and not its refusal of a greedy
# client. No admin listener: its fixed port may be another server's.
mkdir -p "$work/velt/root/EMPRESA"
start_velt velt "$(free_port)" "$work/velt/root" \
  "$top/build-bench/components/bench_rows/libvelt_bench_rows.so" \
  '"MaxConnectionsPerClient"="4096"
"MaxQueuedRequestsPerClient"="4096"
"AdminPort"=""'
velt_pid=$started_pid
velt_port=$started_port
velt_token=$(login "$velt_port" '{"numuser":"1","password":"x","folder":"EMPRESA","numalm":"1"}')
start_nginx
start_gin gin
start_gin gateway -gateway

greeting=/api/v4/
verify=/api/v4/auth/verify
articles='/api/v4/inventario/articulos?q=tuerca'
# scenario server pid port token path ("-" for no token)
entries=(
  "greeting velt $velt_pid $velt_port - $greeting"
  "greeting nginx $nginx_pid $nginx_port - $greeting"
  "token_check velt $velt_pid $velt_port $velt_token $verify"
  "token_check gin $gin_pid $gin_port $gin_token $articles"
  "article_list velt $velt_pid $velt_port $velt_token $articles"
  "article_list gin $gin_pid $gin_port $gin_token $articles"
  "article_list gin_gateway $gateway_pid $gateway_port $gateway_token $articles"
)
runs=()
for entry in "${entries[@]}"; do
  read -r scenario _ <<<"$entry"
  if [[ " $wanted " == *" $scenario "* ]]; then runs+=("$entry"); fi
done
if [ ${#runs[@]} = 0 ]; then
  echo "no scenario among: $wanted" >&2
  exit 1
fi

# Every answer must be what the scenario says before anything is timed.
for entry in "${runs[@]}"; do
  read -r scenario _ _ port token path <<<"$entry"
  check_answer "http://127.0.0.1:$port$path" "$token" \
    "$([ "$path" = "$articles" ] && echo '"numart"' || echo '"result"')"
done
warn_unless_same_body "velt-server and gin" "http://127.0.0.1:$velt_port$articles" "$velt_token" \
  "http://127.0.0.1:$gin_port$articles" "$gin_token"
warn_unless_same_body "velt-server and the gin gateway" "http://127.0.0.1:$velt_port$articles" \
  "$velt_token" "http://127.0.0.1:$gateway_port$articles" "$gateway_token"

run() {  # seconds connections scenario server pid port token path
  local header=()
  [ "$7" = - ] || header=(-H "token: $7")
  measure_wrk "$5" "$2" "$1" "http://127.0.0.1:$6$8" "${header[@]}"
}

# A short unrecorded run of each first: caches and pages warm.
for entry in "${runs[@]}"; do
  read -ra fields <<<"$entry"
  run 2 64 "${fields[@]}"
done

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
started=$(date -u +%Y-%m-%dT%H:%M:%SZ)
for round in $(seq 1 "$rounds"); do
  for conns in $conn_counts; do
    for entry in "${runs[@]}"; do
      read -ra fields <<<"$entry"
      run "$duration" "$conns" "${fields[@]}"
      printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "${fields[0]}" "${fields[1]}" "$conns" "$round" \
        "$rps" "$cpu" "$p50" "$p99" "$others" >>"$work/runs.tsv"
    done
  done
  echo "round $round done (load average $(cut -d' ' -f1-3 /proc/loadavg))" >&2
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

# The file is written whole at the end: an interrupted run leaves the last
# complete one in place.
mkdir -p "$(dirname "$out")"
{
  echo "# velt-server $(tree_commit)," \
    "$started; wrk $duration s per run, $rounds rounds, servers in turn, medians"
  echo "# $(nproc) cores shared with wrk; load average (1, 5, 15 min) before: $load_before," \
    "after: $load_after"
  printf 'scenario\tserver\tconnections\tround\trequests_per_s\tcpu_us_per_request'
  printf '\tp50_us\tp99_us\tothers_cpu_pct\n'
  cat "$work/runs.tsv"
} >"$out"
echo "raw runs: $out"
echo
python3 bench/plot/results.py curves-table "$out"
