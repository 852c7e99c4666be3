#!/usr/bin/env bash
# Token-checked requests per second with few and with many live sessions:
# the look-up by token must not grow with the number of sessions.
#
# Starts two servers on 127.0.0.1 with the scripted component, logs in 10
# sessions on one and 10,000 on the other, then loads GET /api/v4/auth/verify
# (token check plus one more look-up) with wrk, interleaving the two servers
# for ROUNDS rounds, and prints the medians.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
source bench/lib.sh
ROUNDS=${ROUNDS:-3}
DURATION=${DURATION:-8s}
CONNECTIONS=${CONNECTIONS:-64}
MANY=${MANY:-10000}

need=()
command -v wrk >/dev/null || need+=(wrk)
command -v python3 >/dev/null || need+=(python3)
if [ ${#need[@]} -gt 0 ]; then
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null
fi
bash scripts/build.sh build-bench -DCMAKE_BUILD_TYPE=Release -DVELT_TESTS=OFF -DVELT_BENCH=OFF >/dev/null

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM


cat > "$work/script.json" <<'JSON'
{"answers":[
 {"class":"Auth","method":"login","text":"OK"},
 {"name":"setActivexParams","text":"OK"},
 {"class":"Nadro","method":"existeModulo","text":"BAD"},
 {"class":"Auth","method":"getPermisos","text":"<r><p venta=\"true\"/></r>"},
 {"class":"Auth","method":"getConfig","text":"<r><c veltnubeurl=\"\"/></r>"}]}
JSON

start_server() {  # name port
  local dir="$work/$1"
  mkdir -p "$dir"
  cp "$top/build-bench/velt-server" "$dir/"
  write_registry "$dir/registry.reg" "$2" "$dir" \
    "$top/build-bench/components/scripted/libvelt_scripted.so" \
    "\"MaxSessionsPerUser\"=\"$MANY\"
\"MaxSessions\"=\"$MANY\""
  (cd "$dir" && VELT_REGISTRY="$dir/registry.reg" VELT_COMPONENT_SCRIPT="$work/script.json" \
    exec ./velt-server run >/dev/null 2>&1) &
  pids+=($!)
  for _ in $(seq 100); do
    curl -s -o /dev/null "http://127.0.0.1:$2/api/v4/" && return 0
    sleep 0.1
  done
  echo "server $1 did not start" >&2
  exit 1
}

# Logs in COUNT sessions over one kept-alive connection; prints the last token.
login_many() {  # port count
  python3 - "$1" "$2" <<'PY'
import http.client, json, sys
port, count = int(sys.argv[1]), int(sys.argv[2])
c = http.client.HTTPConnection("127.0.0.1", port)
body = json.dumps({"numuser": "1", "password": "pw", "folder": "EMP", "numalm": "1"})
token = ""
for _ in range(count):
    c.request("POST", "/api/v4/auth/login", body)
    r = c.getresponse()
    token = json.loads(r.read())["result"]["token"]
print(token)
PY
}

port_few=$(free_port); start_server few "$port_few"
port_many=$(free_port); start_server many "$port_many"
token_few=$(login_many "$port_few" 10)
token_many=$(login_many "$port_many" "$MANY")

run_wrk() {  # port token → requests/s
  wrk -t2 -c"$CONNECTIONS" -d"$DURATION" -H "token: $2" "http://127.0.0.1:$1/api/v4/auth/verify" |
    awk '/Requests\/sec/ {print $2}'
}
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

few=(); many=()
for _ in $(seq "$ROUNDS"); do
  few+=("$(run_wrk "$port_few" "$token_few")")
  many+=("$(run_wrk "$port_many" "$token_many")")
done
m_few=$(printf '%s\n' "${few[@]}" | median)
m_many=$(printf '%s\n' "${many[@]}" | median)
echo "| live sessions | GET /api/v4/auth/verify, $CONNECTIONS connections, requests/s (median of $ROUNDS) |"
echo "|---|---|"
echo "| 10 | $m_few |"
echo "| $MANY | $m_many |"
awk -v a="$m_many" -v b="$m_few" 'BEGIN {printf "ratio many/few: %.2f\n", a / b}'
