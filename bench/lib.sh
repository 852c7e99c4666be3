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
