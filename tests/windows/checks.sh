# Shell functions the Wine test scripts share; sourced, not run. A script
# sets `suite` (the word its PASS and FAIL lines carry) and `failures=0`
# before using them; `wait_state` also uses its `wine` and `work`.

pass() { echo "PASS $suite: $1"; }
fail() {
  echo "FAIL $suite: $1${2:+: $2}"
  failures=$((failures + 1))
}
check() {  # check NAME COMMAND...: passes when the command succeeds
  local name=$1
  shift
  if "$@"; then pass "$name"; else fail "$name"; fi
}
same() {  # same NAME GOT WANT
  if [ "$2" = "$3" ]; then pass "$1"; else fail "$1" "got [$2], want [$3]"; fi
}
contains() {  # contains NAME FILE TEXT: the file holds the text
  if grep -qaF -- "$3" "$2" 2>/dev/null; then pass "$1"; else
    fail "$1" "[$3] not in $(basename "$2"):"
    tr -d '\r' <"$2" 2>/dev/null | tail -n 5 | sed 's/^/    /'
  fi
}

# A Unix path as Windows programs under Wine see it (drive Z: is the Unix root).
win_path() { printf 'Z:%s' "${1//\//\\}"; }

# A port on 127.0.0.1 that nothing listens on.
free_port() {
  local port
  while :; do
    port=$((20000 + RANDOM % 40000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return
    fi
  done
}

# Polls `sc query` until the service reports STATE, or gives up.
wait_state() {  # wait_state STATE
  local _
  for _ in $(seq 100); do
    "$wine" sc query RivoDudidaR2 >"$work/sc.txt" 2>&1
    grep -qE "STATE +: +[0-9]+ +$1" "$work/sc.txt" && return 0
    sleep 0.2
  done
  return 1
}
