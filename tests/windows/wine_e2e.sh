#!/usr/bin/env bash
# The Windows build end to end under Wine (64-bit): registers the COM build of the scripted
# component with regsvr32, runs its COM client test, imports the settings with `reg import`,
# runs velt-server.exe on 127.0.0.1 and asks it over HTTP (its admin listener's metrics and
# health checks too), then drives it as a Windows service
# through the service control manager. Everything happens in a throwaway Wine prefix; every
# process started here is ended and the prefix removed at the end.
#
# Usage: tests/windows/wine_e2e.sh DIST [COM_TEST]
#   DIST      the x86_64 build's dist/ folder (velt-server.exe, velt_scripted_com.dll and the
#             DLLs they need)
#   COM_TEST  the scripted component's COM client test; default: the one the same build made,
#             DIST/../components/scripted/velt_scripted_com_test.exe
#   PLATFORM_TEST  the platform layer's test; default DIST/../velt_platform_windows_test.exe
# Prints a PASS or FAIL line per check; exits 1 on any failure.
set -uo pipefail

if [ $# -lt 1 ] || [ ! -f "$1/velt-server.exe" ]; then
  echo "usage: $0 DIST [COM_TEST]  (DIST holds velt-server.exe)" >&2
  exit 2
fi
dist=$(cd "$1" && pwd)
com_test=${2:-$dist/../components/scripted/velt_scripted_com_test.exe}
platform_test=${PLATFORM_TEST:-$dist/../velt_platform_windows_test.exe}

# Debian's wine64 package puts its loader and server outside the PATH; the 32-bit loader
# (wine32) is never installed.
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
for tool in "$wine" "$wineserver" curl; do
  if ! command -v "$tool" >/dev/null; then
    echo "FAIL wine: $tool is missing (scripts/install-deps.sh installs wine64)" >&2
    exit 1
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/velt-wine-XXXXXX")
export WINEPREFIX=$work/prefix WINEARCH=win64 WINEDEBUG=-all
# No Mono or Gecko installer: nothing here needs .NET or HTML.
export WINEDLLOVERRIDES="mscoree,mshtml="
# The log goes beside the executable, whatever the caller's environment says.
unset LOGS_DIRECTORY
script_unix=$work/script.json
started=()  # processes started here in the background
suite=wine
failures=0
source "$(dirname "$0")/checks.sh"
began=$SECONDS

cleanup() {
  local pid
  for pid in "${started[@]}"; do
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  # The prefix's own server and the processes it started (service manager, services).
  [ -d "$WINEPREFIX" ] && "$wineserver" -k 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The scripted component's script, for every process of the prefix: the service's too, since
# the service manager starts (with the prefix) in this environment.
VELT_COMPONENT_SCRIPT=$(win_path "$script_unix")
export VELT_COMPONENT_SCRIPT

# Writes the scripted component's script at once (a rename), as the Linux tests do.
write_script() {  # write_script ANSWERS_JSON [FAIL_CREATE]
  printf '{"journal":"journal.jsonl","fail_create":%s,"answers":%s}' "${2:-false}" "$1" \
    >"$script_unix.tmp"
  mv "$script_unix.tmp" "$script_unix"
}

# The settings as a .reg file in the format the Linux tests write, imported into the 32-bit
# view of the registry that the server reads.
import_settings() {  # import_settings PORT ADMIN_PORT
  local root
  root=$(win_path "$work/root")
  printf '%s\r\n' 'Windows Registry Editor Version 5.00' '' \
    '[HKEY_LOCAL_MACHINE\Software\VELT\Server]' \
    '"ApiHost"="127.0.0.1"' \
    "\"ApiPort\"=\"$1\"" \
    "\"AdminPort\"=\"$2\"" \
    "\"RootFolder\"=\"${root//\\/\\\\}\"" \
    "\"V1FolderCia\"=\"${root//\\/\\\\}\\\\EMPRESA1\"" >"$work/settings.reg"
  "$wine" reg import "$(win_path "$work/settings.reg")" /reg:32 >/dev/null 2>&1
}

# HTTP against the server: prints the status code and the body, on one line.
http() {  # http METHOD PATH [BODY [TOKEN]]
  local code
  code=$(curl -s --max-time 30 -o "$work/body" -w '%{http_code}' -X "$1" \
    ${4:+-H "token: $4"} ${3:+-H 'Content-Type: application/json' --data-binary "$3"} \
    "http://127.0.0.1:$port$2")
  printf '%s %s' "$code" "$(cat "$work/body" 2>/dev/null)"
}

# The admin listener: prints the status code and the body, on one line.
admin() {  # admin PATH
  local code
  code=$(curl -s --max-time 30 -o "$work/admin-body" -w '%{http_code}' \
    "http://127.0.0.1:$admin_port$1")
  printf '%s %s' "$code" "$(cat "$work/admin-body" 2>/dev/null)"
}

# Waits until the server greets (true) or its process ends (false).
wait_greeting() {  # wait_greeting [PID]
  local _
  for _ in $(seq 600); do
    [ "$(http GET /api/v4/ | cut -c1-3)" = 200 ] && return 0
    if [ -n "${1:-}" ] && ! kill -0 "$1" 2>/dev/null; then return 1; fi
    sleep 0.1
  done
  return 1
}


log=$work/dist/RivoDudidaR2.log
com_dll=$(win_path "$work/dist/velt_scripted_com.dll")

# --- The prefix -------------------------------------------------------------------------------
mkdir -p "$work/root/EMPRESA1" "$work/run" "$WINEPREFIX"
cp -r "$dist" "$work/dist"
# A server that stays (-p) makes every later command quick; it forks once it is ready.
"$wineserver" -p
# The first program of a new prefix makes it (the loader runs wineboot --init by itself, and
# waits); "wineboot -i" here would start a second service manager, which loses service starts.
"$wine" wineboot -u >/dev/null 2>&1
check "wineboot prepares the prefix" test $? = 0
echo "wine: prefix ready after $((SECONDS - began)) s"

# --- The COM component --------------------------------------------------------------------------
"$wine" regsvr32 /s "$com_dll" >/dev/null 2>&1
check "regsvr32 registers the scripted component" test $? = 0
"$wine" reg query 'HKLM\Software\Classes\zazude2.backend\CLSID' >"$work/reg.txt" 2>&1
contains "the program identifier names the component's class" "$work/reg.txt" \
  "{320CDE05-36FF-47EF-9330-0D29CDC23252}"
if [ -f "$com_test" ]; then
  # Its standard error holds the component's own word on the malformed script it is given.
  (cd "$work/run" && exec "$wine" "$com_test" >"$work/com.txt" 2>"$work/com-err.txt")
  status=$?
  tr -d '\r' <"$work/com.txt"
  [ "$status" = 0 ] || tr -d '\r' <"$work/com-err.txt"
  check "the scripted component's COM test" test "$status" = 0
else
  fail "the scripted component's COM test" "$com_test is missing"
fi
# The platform layer's own test, against the same registration; its date checks need a zone
# with a fixed offset.
if [ -f "$platform_test" ]; then
  (cd "$work/run" && TZ=America/Mexico_City exec "$wine" "$platform_test" \
    >"$work/platform.txt" 2>&1)
  status=$?
  tr -d '\r' <"$work/platform.txt" | grep -v '^PASS' || true
  check "the platform layer's test under Wine" test "$status" = 0
else
  fail "the platform layer's test under Wine" "$platform_test is missing"
fi

# --- The server, run from a console -----------------------------------------------------------
login_script='[
  {"class":"Auth","method":"login","text":"OK"},
  {"name":"setActivexParams","text":"OK"},
  {"class":"Nadro","method":"existeModulo","text":"BAD"},
  {"class":"Auth","method":"getPermisos","text":"<r><p venta=\"true\" descuento=\"12.50\" nivel=\"3\"/></r>"},
  {"class":"Auth","method":"getConfig","text":"<r><c veltnubeurl=\"http://127.0.0.1:9/\" moneda=\"MXN\"/></r>"},
  {"name":"getCurDir","text":"C:\\velt"},
  {"name":"fallar","raise":{"source":"Falla de prueba, con detalle","description":"x"}}
]'
write_script "$login_script"
port=$(free_port)
admin_port=$(free_port)
import_settings "$port" "$admin_port"
check "reg import of the settings" test $? = 0

(cd "$work/run" && exec "$wine" "$work/dist/velt-server.exe" run >"$work/out.txt" 2>"$work/err.txt") &
server=$!
started+=("$server")
if wait_greeting "$server"; then
  pass "the server starts and listens on 127.0.0.1:$port"
  echo "wine: server up after $((SECONDS - began)) s"
else
  fail "the server starts and listens on 127.0.0.1:$port" "$(tail -n 3 "$log" "$work/err.txt")"
fi

same "the greeting" "$(http GET /api/v4/)" '200 {"result":"Hello World - Velt Server 2","error":null}'
contains "log beside the executable: the start" "$log" "VELT Server Iniciado"
contains "log beside the executable: its path" "$log" "$(win_path "$work/dist/velt-server.exe")"

answer=$(http POST /api/v4/auth/login '{"numuser":"1","password":"pw","folder":"EMPRESA1","numalm":"2"}')
token=$(printf '%s' "$answer" | sed -n 's/^201 {"result":{"token":"\([^"]*\)".*/\1/p')
same "login through the COM component" "$(printf '%s' "$answer" | sed 's/"token":"[^"]*",//')" \
  '201 {"result":{"permisos":{"descuento":12.5,"nivel":"3","venta":true},"config":{"moneda":"MXN","veltnubeurl":"http://127.0.0.1:9/"}},"error":null}'
# The company folder reaches the component completed with the root folder, in JSON's escapes.
folder=$(win_path "$work/root/EMPRESA1" | sed 's/\\/\\\\/g')
contains "login: the component's journal" "$work/journal.jsonl" \
  "\"args\":[\"Auth\",\"login\",\"<AuthRequest><Numuser>1</Numuser><Password>pw</Password><Folder>$folder</Folder>"
same "the session's token" "$(http GET /api/v4/auth/verify '' "$token")" '200 {"result":"OK","error":null}'

same "a call by name" "$(http GET /api/v4/auth/pruebas)" '200 {"result":"C:\\velt","error":null}'
same "a component exception becomes its error text" "$(http GET /api/v4/auth/fallar)" \
  '400 {"result":null,"error":"Falla de prueba"}'
contains "a component exception is logged" "$log" \
  "/api/v4/auth/fallar | Error auth.Fallar(): Falla de prueba"
write_script '[{"name":"fallar","raise":{"source":null,"description":null}}]'
same "an exception without texts" "$(http GET /api/v4/auth/fallar)" \
  '400 {"result":null,"error":"\u003cnil\u003e"}'
write_script '[]' true
same "a refused instance: the class factory's error text" \
  "$(http GET /api/v4/auth/pruebas | cut -d' ' -f2-)" '{"result":null,"error":"Class not registered"}'
write_script "$login_script"
same "logout" "$(http GET /api/v4/auth/logout '' "$token")" '200 {"result":true,"error":null}'

# --- The admin listener -----------------------------------------------------------------------
same "the admin listener: /healthz" "$(admin /healthz)" "200 ok"
same "the admin listener: /readyz" "$(admin /readyz)" "200 ready"
admin /metrics >/dev/null
metrics=$work/metrics.txt
cp "$work/admin-body" "$metrics"
contains "/metrics: the greeting by its route" "$metrics" \
  'velt_http_requests_total{route="/api/v4/",method="GET",status="200"} 2'
contains "/metrics: a call through COM" "$metrics" \
  'velt_component_calls_total{class="Auth",method="login",outcome="done"} 1'
contains "/metrics: a component exception" "$metrics" \
  'velt_component_calls_total{class="",method="fallar",outcome="component_error"} 2'
contains "/metrics: a refused instance" "$metrics" \
  'velt_component_calls_total{class="",method="getCurDir",outcome="fault"} 1'
# The process's figures, from the Windows API: a working set above 1 MB, a handle count, a
# start time within the last hour.
memory=$(sed -n 's/^process_resident_memory_bytes //p' "$metrics")
check "/metrics: the working set" test "${memory%.*}" -gt 1000000 2>/dev/null
# Wine keeps no handle count: the page then leaves the figure out rather than show 0.
handles=$(sed -n 's/^process_open_fds //p' "$metrics")
check "/metrics: the open handles, or none" test "${handles:-11}" -gt 10 2>/dev/null
started=$(sed -n 's/^process_start_time_seconds //p' "$metrics")
check "/metrics: the start time" test "$(( $(date +%s) - ${started%.*} ))" -lt 3600 2>/dev/null
contains "/metrics: the processor time" "$metrics" "process_cpu_seconds_total "
if command -v promtool >/dev/null; then
  promtool check metrics <"$metrics" >"$work/promtool.txt" 2>&1
  status=$?
  check "/metrics: promtool check metrics" test "$status" = 0
  [ "$status" = 0 ] || sed 's/^/    /' "$work/promtool.txt"
fi
kill "$server" 2>/dev/null
wait "$server" 2>/dev/null

# --- No component registered ------------------------------------------------------------------
"$wine" regsvr32 /u /s "$com_dll" >/dev/null 2>&1
check "regsvr32 /u unregisters the scripted component" test $? = 0
(cd "$work/run" && exec "$wine" "$work/dist/velt-server.exe" run >"$work/out.txt" 2>"$work/err.txt")
same "an unknown program identifier ends the start with status 1" "$?" 1
same "... and says why" "$(tr -d '\r' <"$work/err.txt" | sed -E 's|^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} |<time> |')" \
  "<time> Invalid class string"
"$wine" regsvr32 /s "$com_dll" >/dev/null 2>&1

# --- The service, through the service control manager ---------------------------------------
port=$(free_port)
admin_port=$(free_port)
import_settings "$port" "$admin_port"
service() {  # service WORD: runs one command word to its end
  (cd "$work/run" && "$wine" "$work/dist/velt-server.exe" "$1" >/dev/null 2>&1)
}
service install
contains "install" "$log" 'Servcio "Velt Server v2" Instalado.'
check "install: the service manager knows the service" wait_state STOPPED
rm -f "$work/journal.jsonl"
service start
contains "start" "$log" 'Servicio "Velt Server v2" Iniciado.'
check "start: the service runs" wait_state RUNNING
if wait_greeting; then pass "the service greets on 127.0.0.1:$port"; else
  fail "the service greets on 127.0.0.1:$port"
fi
contains "the service creates its instance through COM" "$work/journal.jsonl" '"event":"create"'
same "the service's admin listener: /healthz" "$(admin /healthz)" "200 ok"
contains "the service's admin listener: /metrics" <(admin /metrics) 'velt_build_info{version="'
service stop
contains "stop" "$log" 'Servicio "Velt Server v2" detenido.'
check "stop: the service stops" wait_state STOPPED
check "stop: it listens no more" test "$(http GET /api/v4/ | cut -c1-3)" != 200
service remove
contains "remove" "$log" 'Servicio "Velt Server v2" Removido.'
"$wine" sc query RivoDudidaR2 >"$work/sc.txt" 2>&1
check "remove: the service manager knows it no more" test $? != 0

echo "wine: $failures failure(s) in $((SECONDS - began)) s"
[ "$failures" = 0 ]
