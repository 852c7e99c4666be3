# Shell functions the benchmark scripts share; sourced, not run.

# Pins every thread of a process and of its children to the given CPUs
# (taskset's list form, "1" or "0-1").
pin_server() {  # pid cpus
  local p
  for p in "$1" $(ps -o pid= --ppid "$1"); do taskset -a -cp "$2" "$p" >/dev/null 2>&1 || true; done
}
