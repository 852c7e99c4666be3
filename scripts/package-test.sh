#!/usr/bin/env bash
# Builds the Debian packages (scripts/package.sh, in the folder given, default
# build-package-test/), installs both, and runs the packaged server the way
# its systemd unit does (same command, user, working folder and environment;
# no systemd is needed) on the demo ERP of velt-demo, set up as the demo's
# README says. Checks the greeting, a demo login, the customer type the
# server writes into its settings file, the log file, and a clean stop on
# SIGTERM; then purges both packages. The machine is left as it was, also
# when a step fails. Needs root (or sudo) for dpkg and the service's user.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-package-test}
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi

fail() {
  echo "package-test: $*" >&2
  exit 1
}

# Installing and purging would replace or delete what is there: only a
# machine without the packages and their folders is used.
for pkg in velt-server velt-demo; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  if [ -n "$status" ] && [[ $status != *not-installed ]]; then
    fail "$pkg is on this machine ($status); remove it first: dpkg --purge velt-demo velt-server"
  fi
done
for folder in /etc/velt /var/lib/velt /var/log/velt; do
  [ ! -e "$folder" ] || fail "$folder exists; the test would mix its files with these"
done
had_user=$(getent passwd velt || true)
had_group=$(getent group velt || true)

build_log=$(mktemp /tmp/velt-package-build.XXXXXX)
if ! bash scripts/package.sh "$build" >"$build_log" 2>&1; then
  cat "$build_log" >&2
  rm -f "$build_log"
  fail "building the packages failed"
fi
rm -f "$build_log"
server_deb=$(ls "$build"/packages/velt-server_*.deb)
demo_deb=$(ls "$build"/packages/velt-demo_*.deb)

work=$(mktemp -d /tmp/velt-package-test.XXXXXX)
server_pid=""
peers_pid=""
cleanup() {
  local status=$? pid
  set +e
  for pid in $server_pid $peers_pid; do
    $SUDO kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  $SUDO dpkg --purge velt-demo velt-server >"$work/purge.log" 2>&1 || cat "$work/purge.log" >&2
  # Company data and the service's user outlive a purge on purpose; here
  # they are the test's own, as is whatever a faulty purge left.
  $SUDO rm -rf /var/lib/velt /var/log/velt /etc/velt
  if [ -z "$had_user" ] && getent passwd velt >/dev/null; then $SUDO userdel velt; fi
  if [ -z "$had_group" ] && getent group velt >/dev/null; then $SUDO groupdel velt; fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

$SUDO dpkg -i "$server_deb" "$demo_deb" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log" >&2; fail "dpkg -i failed"; }

[ -x /usr/bin/velt-server ] || fail "no /usr/bin/velt-server"
[ -f /usr/include/velt/velt_component.h ] || fail "no component ABI header"
[ "$(stat -c %U /var/lib/velt)" = velt ] || fail "/var/lib/velt is not the velt user's"

# The unit's own settings, so that a wrong command, user or path in it fails
# here.
unit=/lib/systemd/system/RivoDudidaR2.service
[ -f "$unit" ] || fail "no unit $unit"
field() { sed -n "s/^$1=//p" "$unit" | head -n 1; }
read -r -a exec_start <<<"$(field ExecStart)"
user=$(field User)
group=$(field Group)
workdir=$(field WorkingDirectory)
environment=$(field Environment)
logs_dir=/var/log/$(field LogsDirectory)
registry=${environment#VELT_REGISTRY=}
[ "$user" = velt ] || fail "the unit runs as '$user', not as velt"
[ "$registry" = /etc/velt/registry.reg ] || fail "the unit's settings file is '$registry'"
$SUDO test -f "$registry" || fail "no settings file $registry"

# The demo, as its README sets it up: companies made by the service's user,
# the price checker's company, the component's lines uncommented.
readme=/usr/share/doc/velt-demo/README
[ -f "$readme" ] || fail "no $readme"
$SUDO runuser -u velt -- velt-demo-data /var/lib/velt >"$work/demo-data.log" 2>&1 ||
  { cat "$work/demo-data.log" >&2; fail "velt-demo-data failed"; }

# Whether a child process still runs (kill -0 cannot tell for one started
# through sudo).
alive() {
  local state
  state=$(cut -d ' ' -f 3 "/proc/$1/stat" 2>/dev/null) && [ "$state" != Z ]
}
port_in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
port=$((20000 + RANDOM % 40000))
while port_in_use "$port"; do port=$((20000 + RANDOM % 40000)); done

# Written in place, so that the file keeps the owner and mode the package
# gave it.
edited=$($SUDO sed -e "s|^\"ApiHost\"=.*|\"ApiHost\"=\"127.0.0.1\"|" \
  -e "s|^\"ApiPort\"=.*|\"ApiPort\"=\"$port\"|" \
  -e "s|^\"V1FolderCia\"=.*|\"V1FolderCia\"=\"/var/lib/velt/FERRETERIA\"|" \
  -e '/^;\[HKEY_LOCAL_MACHINE\\Software\\Classes\\zazude2.backend\\CLSID\]/,$ s/^;//' \
  "$registry")
printf '%s\n' "$edited" | $SUDO tee "$registry" >/dev/null
grep -q '^@="/usr/lib/velt/libvelt_demo_erp.so"$' <<<"$edited" ||
  fail "the settings file does not register the packaged demo component"

# As systemd would: a clean environment with the unit's variables and the
# one LogsDirectory= sets, the unit's folder, user and group, no new
# privileges.
$SUDO env -i -C "$workdir" PATH=/usr/sbin:/usr/bin:/sbin:/bin "$environment" \
  LOGS_DIRECTORY="$logs_dir" setpriv --reuid="$user" --regid="$group" --init-groups \
  --no-new-privs "${exec_start[@]}" >"$work/server.out" 2>&1 &
server_pid=$!

api=http://127.0.0.1:$port/api/v4
greeting=""
for _ in $(seq 300); do
  greeting=$(curl -s "$api/" || true)
  [ -z "$greeting" ] || break
  alive "$server_pid" || break
  sleep 0.1
done
if [ "$greeting" != '{"result":"Hello World - Velt Server 2","error":null}' ]; then
  cat "$work/server.out" >&2
  fail "greeting: '$greeting'"
fi

login=$(curl -s -X POST "$api/auth/login" \
  -d '{"numuser":"1","password":"Super-1234","folder":"FERRETERIA","numalm":"1"}')
token=$(sed -nE 's/^\{"result":\{"token":"([^"]+)".*/\1/p' <<<"$login")
[ -n "$token" ] || fail "demo login: $login"

# The server rewrites its own settings file: the service's user must be able
# to, and every other line must survive.
answer=$(curl -s -H "token: $token" "$api/ventas/clientes/tipo/eventual")
[ "$answer" = '{"result":"ok","error":null}' ] || fail "customer type: $answer"
answer=$(curl -s -H "token: $token" "$api/ventas/clientes/tipo")
[ "$answer" = '{"result":"eventual","error":null}' ] || fail "customer type read back: $answer"
$SUDO grep -q "^\"ApiPort\"=\"$port\"$" "$registry" || fail "the settings file lost its lines"

$SUDO kill -TERM "$server_pid"
stopped=0
wait "$server_pid" || stopped=$?
server_pid=""
[ "$stopped" = 0 ] || fail "the server ended with status $stopped on SIGTERM"

log=$logs_dir/RivoDudidaR2.log
$SUDO test -f "$log" || { cat "$work/server.out" >&2; fail "no log file $log"; }
$SUDO grep -q "VELTPORT CARGADA DESDE REGISTRO" "$log" || fail "the log file $log lacks the start"
[ "$($SUDO stat -c %U "$log")" = velt ] || fail "$log is not the velt user's"

# The demo's stand-ins start from their package too (ports of the system's
# choice); they print where they listen once both ports are open.
$SUDO runuser -u velt -- velt-demo-peers --loyalty-port 0 --cloud-port 0 \
  --data /var/lib/velt/demo-peers --erp-root /var/lib/velt >"$work/peers.out" 2>&1 &
peers_pid=$!
for _ in $(seq 300); do
  grep -q '^cloud 127\.0\.0\.1:' "$work/peers.out" && break
  alive "$peers_pid" || break
  sleep 0.1
done
grep -q '^cloud 127\.0\.0\.1:' "$work/peers.out" || { cat "$work/peers.out" >&2; fail "velt-demo-peers did not start"; }
$SUDO kill -TERM "$peers_pid"
wait "$peers_pid" || true
peers_pid=""

# A purge leaves no settings, logs or unit behind, and keeps company data.
$SUDO dpkg --purge velt-demo velt-server >"$work/purge.log" 2>&1 ||
  { cat "$work/purge.log" >&2; fail "dpkg --purge failed"; }
for left in /etc/velt /var/log/velt "$unit" /usr/bin/velt-server /usr/lib/velt; do
  [ ! -e "$left" ] || fail "$left is left after the purge"
done
[ -d /var/lib/velt/FERRETERIA ] || fail "the purge deleted the company data"

echo "package-test: ok ($(basename "$server_deb"), $(basename "$demo_deb"))"
