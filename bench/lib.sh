# Shell functions the benchmark scripts share; sourced, not run.

# Pins every thread of a process and of its children to the given CPUs
# (taskset's list form, "1" or "0-1").
pin_server() {  # pid cpus
  local p
  for p in "$1" $(ps -o pid= --ppid "$1"); do taskset -a -cp "$2" "$p" >/dev/null 2>&1 || true; done
}

# A TCP port on 127.0.0.1 that nothing listens on now.
free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# Waits up to 15 s for something to listen on a port of 127.0.0.1.
wait_for_port() {
  for _ in $(seq 1 300); do
    (exec 3<>/dev/tcp/127.0.0.1/"$1") 2>/dev/null && return 0
    sleep 0.05
  done
  echo "nothing listens on port $1" >&2
  return 1
}

# CPU ticks (user + system, all threads) of a process and of its children
# that are alive.
cpu_ticks() {
  local total=0 pid
  for pid in "$1" $(ps -o pid= --ppid "$1"); do
    [ -r "/proc/$pid/stat" ] || continue
    total=$((total + $(awk '{print $14 + $15}' "/proc/$pid/stat")))
  done
  echo "$total"
}

# Builds the server of an earlier commit, from that commit's own sources, in
# Release into build-bench/baseline-<commit>/build, once; the further
# arguments are the targets to build.
build_baseline() {  # commit target...
  local commit=$1 src=build-bench/baseline-$1/src build=build-bench/baseline-$1/build
  shift
  [ -x "$build/velt-server" ] && return 0
  echo "building the baseline $commit..." >&2
  rm -rf "$src" && mkdir -p "$src"
  git archive "$commit" | tar -x -C "$src"
  cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELT_TESTS=OFF \
    -DVELT_BENCH=OFF >/dev/null
  cmake --build "$build" -j"$(nproc)" $(printf -- '--target %s ' "$@") >/dev/null
}

to_us() {  # wrk latency ("812.00us", "1.20ms", "2.00s") in microseconds
  awk -v v="$1" 'BEGIN {
    n = v + 0
    if (v ~ /us$/) print n; else if (v ~ /ms$/) print n * 1000; else if (v ~ /s$/) print n * 1000000
  }'
}

# The short commit of the tree, with "+" when the given paths (default: the
# sources) differ from it: which server a figure belongs to.
tree_commit() {  # [path...]
  local paths=("$@")
  [ ${#paths[@]} -gt 0 ] || paths=(src)
  echo "$(git rev-parse --short HEAD)$(git diff --quiet HEAD -- "${paths[@]}" || echo +)"
}

# A fresh folder in $work, and the processes the script adds to $pids, both
# gone when the script ends; each step may fail (a process already gone)
# without skipping the others.
start_work() {  # name
  work=$(mktemp -d "/tmp/$1.XXXXXX")
  pids=()
  trap end_work EXIT
  trap 'exit 130' INT TERM
}
end_work() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}

# A settings file for velt-server on 127.0.0.1: the port, the root folder,
# the component library registered as zazude2.backend, and further lines
# under HKLM\Software\VELT\Server as given (.reg syntax).
write_registry() {  # file port root_folder component_library [lines]
  cat >"$1" <<REG
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\\Software\\VELT\\Server]
"ApiHost"="127.0.0.1"
"ApiPort"="$2"
"RootFolder"="$3"
${5:-}

[HKEY_LOCAL_MACHINE\\Software\\Classes\\zazude2.backend\\CLSID]
@="{5B1F0C2E-7A43-4C36-9E0F-2D8C1B6A9E11}"

[HKEY_LOCAL_MACHINE\\Software\\Classes\\CLSID\\{5B1F0C2E-7A43-4C36-9E0F-2D8C1B6A9E11}\\InprocServer32]
@="$4"
REG
}

# Starts velt-server from a private copy in $work/<name>, so that its log file
# stays there, with the access lines sent to /dev/null (a file would grow by
# hundreds of megabytes). Uses the caller's `work` folder and `pids` list;
# leaves the process in started_pid and the port in started_port.
start_velt() {  # name port root_folder component_library [extra registry lines] [executable]
  local dir="$work/$1"
  mkdir -p "$dir"
  cp "${6:-build-bench/velt-server}" "$dir/velt-server"
  write_registry "$dir/registry.reg" "$2" "$3" "$4" "${5:-}"
  (cd "$dir" && VELT_REGISTRY="$dir/registry.reg" exec ./velt-server run \
    >/dev/null 2>"$dir/stderr.log") &
  pids+=($!)
  started_pid=$!
  started_port=$2
  wait_for_port "$2"
}

login() {  # port body → token
  curl -sf -X POST "http://127.0.0.1:$1/api/v4/auth/login" -d "$2" |
    python3 -c 'import json, sys; print(json.load(sys.stdin)["result"]["token"])'
}

# Installs from Debian the benchmark-only tools that are missing (the server
# needs none of them): pairs of a command, or a path that must exist, and the
# package that brings it.
install_missing() {  # command-or-path package [command-or-path package]...
  local need=() sudo_cmd
  while [ $# -ge 2 ]; do
    command -v "$1" >/dev/null || [ -e "$1" ] || need+=("$2")
    shift 2
  done
  if [ ${#need[@]} -gt 0 ]; then
    sudo_cmd=$([ "$(id -u)" = 0 ] || echo sudo)
    $sudo_cmd apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${need[@]}" >/dev/null
  fi
}

# Go and gin from Debian's packages, for the gin programs of bench/gin.
go_tools=(go golang-go /usr/share/gocode/src/github.com/gin-gonic/gin golang-github-gin-gonic-gin-dev)

# Builds the given targets of the Release build in build-bench. A folder
# configured before keeps its generator and compiler launcher (changing them
# would rebuild everything); a new one gets Ninja, and ccache when there is
# one.
build_bench() {  # target...
  local fresh=()
  if [ ! -f build-bench/CMakeCache.txt ]; then
    fresh=(-G Ninja)
    command -v ccache >/dev/null &&
      fresh+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  fi
  cmake -S . -B build-bench "${fresh[@]}" -DCMAKE_BUILD_TYPE=Release -DVELT_TESTS=OFF \
    -DVELT_BENCH=ON >/dev/null
  cmake --build build-bench -j"$(nproc)" $(printf -- '--target %s ' "$@") >/dev/null
}

# nginx answering the greeting's bytes (bench/http/nginx.conf.in) with its
# own prefix, configuration and pid file in $work/nginx, on a free port.
# Leaves its master process in nginx_pid (added to pids: end_work stops it)
# and the port in nginx_port.
start_nginx() {
  local nginx_bin
  nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
  nginx_port=$(free_port)
  mkdir -p "$work/nginx/tmp"
  sed -e "s|@PREFIX@|$work/nginx|g" -e "s|@PORT@|$nginx_port|g" -e "s|@WORKERS@|$(nproc)|g" \
    bench/http/nginx.conf.in >"$work/nginx/nginx.conf"
  "$nginx_bin" -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon on;' 2>/dev/null
  wait_for_port "$nginx_port"
  nginx_pid=$(cat "$work/nginx/nginx.pid")
  pids+=("$nginx_pid")
}

# Starts the gin program of bench/gin (built into $work the first time, in
# GOPATH mode over Debian's Go sources: no module download) on a free port,
# with its further arguments (-gateway), and logs in. Leaves the process in
# <name>_pid, the port in <name>_port and the token in <name>_token.
start_gin() {  # name [gin program arguments]
  local name=$1 port
  shift
  if [ ! -x "$work/gin-bench" ]; then
    local cache=$PWD/build-bench/gocache
    (cd bench/gin && GO111MODULE=off GOPATH=/usr/share/gocode GOCACHE="$cache" GOFLAGS= \
      go build -o "$work/gin-bench" .)
  fi
  port=$(free_port)
  "$work/gin-bench" "$@" -addr "127.0.0.1:$port" >"$work/$name.log" 2>&1 &
  pids+=($!)
  printf -v "${name}_pid" %s "$!"
  printf -v "${name}_port" %s "$port"
  wait_for_port "$port"
  printf -v "${name}_token" %s "$(login "$port" '{}')"
}

# Before anything is timed: the URL must answer 200 (with the token header
# unless the token is "-" or absent) and, when a text is given, its body
# must hold it.
check_answer() {  # url [token] [text]
  local status header=()
  if [ -n "${2:-}" ] && [ "$2" != - ]; then header=(-H "token: $2"); fi
  status=$(curl -s -o "$work/check.txt" -w '%{http_code}' "${header[@]}" "$1")
  if [ "$status" != 200 ] || { [ -n "${3:-}" ] && ! grep -qF -- "$3" "$work/check.txt"; }; then
    echo "unexpected answer ($status) from $1:" >&2
    head -c 400 "$work/check.txt" >&2
    exit 1
  fi
}

# Warns when two servers answer the same route with different bodies.
warn_unless_same_body() {  # label url token other_url other_token
  if ! cmp -s <(curl -s -H "token: $3" "$2") <(curl -s -H "token: $5" "$4"); then
    echo "warning: $1 answer different bodies" >&2
  fi
}

# Busy ticks of the whole machine (user, nice, system, irq, softirq; not the
# time the hypervisor gave to other machines).
machine_ticks() { awk '/^cpu / {print $2 + $3 + $4 + $7 + $8}' /proc/stat; }

# CPU seconds of this shell's finished children (wrk among them), as `times`
# wrote them into a file. `times` must run in the script's own shell: in a
# command substitution or a pipeline it would report a subshell's.
children_seconds() {  # file
  awk 'NR == 2 {
    s = 0
    for (i = 1; i <= 2; i++) { split($i, p, "m"); s += p[1] * 60 + p[2] }
    print s
  }' "$1"
}

ticks_per_s=$(getconf CLK_TCK)

# One wrk run against the server process pid, with --latency and the further
# wrk options given. Sets wrk_out (wrk's report), rps, p50 and p99 (µs), cpu
# (the server's user+system CPU in µs per request, all its threads and
# children, over the requests wrk counted) and others (the share of the
# machine's CPU, in %, that neither the server nor wrk used: other people's
# work, the noise of the run). At one connection the server runs on one core
# and wrk on the other, so that the figures are the server's and not the two
# taking turns on one core. Stops the script on an answer that is not 2xx.
# Call it in the script's own shell, not in $(...): it reads this shell's
# children's CPU with `times`.
measure_wrk() {  # pid connections seconds url [wrk options]
  local pid=$1 conns=$2 seconds=$3 url=$4
  shift 4
  local threads=$((conns < 2 ? 1 : 2)) pin=() before after m_before m_after
  local wrk_before wrk_after start end requests
  if [ "$conns" = 1 ]; then
    pin_server "$pid" 1
    pin=(taskset -c 0)
  fi
  times >"$work/times"
  wrk_before=$(children_seconds "$work/times")
  start=$(date +%s.%N)
  m_before=$(machine_ticks)
  before=$(cpu_ticks "$pid")
  wrk_out=$("${pin[@]}" wrk -t"$threads" -c"$conns" -d"${seconds}s" --latency "$@" "$url")
  after=$(cpu_ticks "$pid")
  m_after=$(machine_ticks)
  end=$(date +%s.%N)
  times >"$work/times"
  wrk_after=$(children_seconds "$work/times")
  if [ "$conns" = 1 ]; then pin_server "$pid" 0-1; fi
  if grep -q 'Non-2xx' <<<"$wrk_out"; then
    echo "non-2xx answers from $url:" >&2
    echo "$wrk_out" >&2
    exit 1
  fi
  rps=$(awk '/^Requests\/sec/ {print $2}' <<<"$wrk_out")
  requests=$(awk '/requests in/ {print $1}' <<<"$wrk_out")
  p50=$(to_us "$(awk '$1 == "50%" {print $2}' <<<"$wrk_out")")
  p99=$(to_us "$(awk '$1 == "99%" {print $2}' <<<"$wrk_out")")
  cpu=$(awk -v t=$((after - before)) -v hz="$ticks_per_s" -v n="$requests" \
    'BEGIN {print t / hz * 1000000 / n}')
  others=$(awk -v m=$((m_after - m_before)) -v s=$((after - before)) \
    -v w="$(awk -v a="$wrk_before" -v b="$wrk_after" 'BEGIN {print b - a}')" \
    -v hz="$ticks_per_s" -v t="$(awk -v a="$start" -v b="$end" 'BEGIN {print b - a}')" \
    -v cores="$(nproc)" 'BEGIN {o = (m - s) / hz - w; if (o < 0) o = 0; print 100 * o / (t * cores)}')
}
