#!/usr/bin/env bash
# The 64-bit Windows Installer package under Wine (64-bit), as a store's administrator uses it:
# an unattended install with the settings on the command line, the service started once the
# ERP's component is registered (the COM build of the scripted component), a repair restoring
# a deleted executable, a removal that keeps the settings and the logs, and a major upgrade
# from an older package that keeps a setting the administrator changed. The 32-bit package
# cannot run here; its tables are read instead. Everything happens in a throwaway Wine
# prefix; every process started here is ended and the prefix removed at the end.
#
# Usage: tests/windows/wine_msi.sh DIST64 [DIST32]
#   DIST64  the x86_64 build's dist/ folder: velt-server.exe, velt_scripted_com.dll and
#           velt-server-<version>-x64.msi (scripts/build-windows.sh makes them)
#   DIST32  the i686 build's dist/ folder, with velt-server-<version>-x86.msi; default: the
#           build-win-i686/dist beside DIST64's build
# Prints a PASS or FAIL line per check; exits 1 on any failure.
#
# Where Wine 8 differs from Windows, the test goes around it and says so here:
# - its msiexec cannot repair with /f (it neither finds the product of a package path nor
#   takes a product code), so the repair is the same request made through properties:
#   /i PACKAGE REINSTALL=ALL REINSTALLMODE=omus;
# - its msiexec sends the service the stop and goes on without waiting for it (Windows waits,
#   as ServiceControl's Wait asks), so it may not delete an executable still running: the
#   first removal stops the service first, the second one checks that msiexec stops it;
# - its service manager keeps no failure actions (it only traces the request), so the restart
#   after a failure is checked as the request the package makes, from that trace;
# - its Windows Installer writes the service's path without quotes (Windows quotes it), so
#   the path is compared without them;
# - its services get the system's environment from the registry, so the scripted
#   component's script is named there.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
if [ $# -lt 1 ] || [ ! -f "$1/velt-server.exe" ]; then
  echo "usage: $0 DIST64 [DIST32]  (DIST64 holds velt-server.exe and its .msi)" >&2
  exit 2
fi
dist=$(cd "$1" && pwd)
dist32=${2:-$dist/../../build-win-i686/dist}
version=$(sed -n 's/^set(VELT_PACKAGE_VERSION "\([^"]*\)".*/\1/p' "$root/cmake/packaging.cmake")
msi=$dist/velt-server-$version-x64.msi
msi32=$dist32/velt-server-$version-x86.msi

wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
for tool in "$wine" "$wineserver" curl msidump msiinfo; do
  if ! command -v "$tool" >/dev/null; then
    echo "FAIL msi: $tool is missing (scripts/install-deps.sh installs wine64 and msitools)" >&2
    exit 1
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/velt-msi-XXXXXX")
export WINEPREFIX=$work/prefix WINEARCH=win64
# The service manager's trace of failure actions (Wine keeps none) reaches $work/wine.txt.
export WINEDEBUG=-all,fixme+service
export WINEDLLOVERRIDES="mscoree,mshtml="
suite=msi
failures=0
source "$(dirname "$0")/checks.sh"
began=$SECONDS

cleanup() {
  [ -d "$WINEPREFIX" ] && "$wineserver" -k 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The scripted component's script. Services get the system's environment from the registry,
# not the one the service manager started in: it goes there too (see the prefix below).
script_unix=$work/script.json
VELT_COMPONENT_SCRIPT=$(win_path "$script_unix")
export VELT_COMPONENT_SCRIPT
printf '{"journal":"journal.jsonl","answers":[]}' >"$script_unix"

# The greeting's body and status on one line, or nothing when no server answers.
greeting() {  # greeting PORT
  local answer
  answer=$(curl -s --max-time 10 -w ' %{http_code}' "http://127.0.0.1:$1/api/v4/") &&
    printf '%s' "$answer"
}
# Waits until the server on the port greets, or gives up.
wait_greeting() {  # wait_greeting PORT
  local _
  for _ in $(seq 300); do
    [ "$(greeting "$1" | tail -c 3)" = 200 ] && return 0
    sleep 0.1
  done
  return 1
}

# The processes of velt-server.exe in this prefix.
server_pids() {
  local pid
  for pid in $(pgrep -f 'velt-server\.exe'); do
    grep -qzxF "WINEPREFIX=$WINEPREFIX" "/proc/$pid/environ" 2>/dev/null && echo "$pid"
  done
}
# Waits until no velt-server.exe runs in this prefix, or gives up.
wait_no_server() {
  local _
  for _ in $(seq 150); do
    [ -z "$(server_pids)" ] && return 0
    sleep 0.1
  done
  return 1
}

# One value of the registry, or nothing when it is missing. Wine's reg.exe
# now and then prints nothing for a value that is there (seen under a busy
# wineserver), so an empty answer is asked again before it counts as missing.
reg_value() {  # reg_value KEY NAME [/reg:32|/reg:64]
  local value _
  for _ in 1 2 3; do
    value=$("$wine" reg query "$1" /v "$2" ${3:+"$3"} 2>/dev/null | tr -d '\r' |
      sed -n "s/^ *$2 \{4\}REG_[A-Z_]* \{4\}//p")
    [ -n "$value" ] && break
    sleep 0.2
  done
  printf '%s\n' "$value"
}
settings() {  # the four settings the package writes, from the 32-bit view
  local name
  for name in ApiHost ApiPort RootFolder V1FolderCia; do
    printf '%s=%s;' "$name" "$(reg_value 'HKLM\Software\VELT\Server' "$name" /reg:32)"
  done
}

# msiexec, unattended, with a verbose log; its exit status is Windows Installer's.
msiexec() {  # msiexec LOG ARGS...
  local log=$1
  shift
  "$wine" msiexec "$@" /qn /l*v "$(win_path "$work/$log")" >/dev/null 2>&1
}
# The products of this upgrade code's packages that Windows Installer knows, as
# "<name> <version>" lines.
products() {
  "$wine" reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2>/dev/null |
    tr -d '\r' | awk 'function emit() { if (name == "Velt Server") print name " " version; name = version = "" }
      /^HKEY/ { emit() }
      / DisplayName +REG_SZ / { sub(/.*REG_SZ +/, ""); name = $0 }
      / DisplayVersion +REG_SZ / { sub(/.*REG_SZ +/, ""); version = $0 }
      END { emit() }'
}

install_dir="$WINEPREFIX/drive_c/Program Files/Velt Server"
exe_windows='C:\Program Files\Velt Server\velt-server.exe'
company=$(win_path "$work/root")

# --- The 32-bit package, by its tables ---------------------------------------------------------
if [ -f "$msi32" ]; then
  mkdir -p "$work/tables32"
  msidump -d "$work/tables32" "$msi32" >/dev/null 2>&1
  table() { tail -n +4 "$work/tables32/$1.idt" 2>/dev/null | tr -d '\r'; }
  # shellcheck disable=SC2059 # the format is the caller's, as printf's
  sorted() { printf "$@" | LC_ALL=C sort; }  # sorted FORMAT ARGS...: printf's lines, sorted
  same "x86: the template names the 32-bit platform" \
    "$(msiinfo suminfo "$msi32" | sed -n 's/^Template: //p')" "Intel;1033"
  same "x86: the executable's file" "$(table File | cut -f1-3)" \
    "$(printf 'ServerExe\tServer\tvelt-server.exe')"
  same "x86: the folder under Program Files (x86)" \
    "$(table Directory | grep -P '^INSTALLDIR\t')" "$(printf 'INSTALLDIR\tProgramFilesFolder\tVelt Server')"
  same "x86: the service (own process, automatic start, normal errors, no arguments)" \
    "$(table ServiceInstall | cut -f2,4-6,11-12)" \
    "$(printf 'RivoDudidaR2\t16\t2\t1\t\tServer')"
  same "x86: service controls (stop on install and removal, delete on removal; start)" \
    "$(table ServiceControl | cut -f2-3,5-6 | LC_ALL=C sort)" \
    "$(sorted 'RivoDudidaR2\t162\t1\tServer\nRivoDudidaR2\t1\t1\tServiceStart\n')"
  same "x86: the start's component waits for the ERP's component, transitive, 32-bit" \
    "$(table Component | grep -P '^ServiceStart\t' | cut -f4-5)" "$(printf '64\tCOMPONENTCLSID')"
  same "x86: the component searched for in the 32-bit view" \
    "$(table RegLocator | grep -P '^ComponentClsid\t' | cut -f2-)" \
    "$(printf '0\tzazude2.backend\\CLSID\t\t2')"
  same "x86: the executable's component is 32-bit" \
    "$(table Component | grep -P '^Server\t' | cut -f4)" 0
  same "x86: the settings' component: 32-bit, permanent, a registry key path" \
    "$(table Component | grep -P '^Settings\t' | cut -f4)" 20
  same "x86: the settings' rows" \
    "$(table Registry | grep -P '\tSettings$' | cut -f2-5 | LC_ALL=C sort)" \
    "$(sorted '2\tSoftware\\VELT\\Server\t%s\t[%s]\n' ApiHost APIHOST ApiPort APIPORT \
      RootFolder ROOTFOLDER V1FolderCia V1FOLDERCIA)"
  same "x86: the event source" \
    "$(table Registry | grep -P '\tServer$' | cut -f4-5 | LC_ALL=C sort)" \
    "$(sorted 'EventMessageFile\t#%%%%SystemRoot%%\\System32\\EventCreate.exe\nTypesSupported\t#7\n')"
  contains "x86: sc.exe of the 32-bit system folder" "$work/tables32/CustomAction.idt" \
    "[SystemFolder]sc.exe"
  contains "x86: the log's line when the service is left stopped" "$work/tables32/ActionText.idt" \
    "$(printf 'ServiceLeftStopped\tThe service RivoDudidaR2 is installed but left stopped')"
else
  fail "the 32-bit package" "$msi32 is missing"
fi

# --- The prefix -------------------------------------------------------------------------------
mkdir -p "$work/root/EMPRESA1" "$WINEPREFIX"
if [ ! -f "$msi" ]; then
  fail "the 64-bit package" "$msi is missing"
  exit 1
fi
cp "$msi" "$work/new.msi"
# The older package to upgrade from: the same executable, a lower version.
IFS=. read -r major minor build <<<"$version"
if [ "$build" -gt 0 ]; then
  older=$major.$minor.$((build - 1))
elif [ "$minor" -gt 0 ]; then older=$major.$((minor - 1)).0; else older=$((major - 1)).0.0; fi
bash "$root/scripts/build-msi.sh" x86_64 "$dist" "$work" "$older" >/dev/null
mv "$work/velt-server-$older-x64.msi" "$work/old.msi"
new_msi=$(win_path "$work/new.msi")
old_msi=$(win_path "$work/old.msi")
"$wineserver" -p
"$wine" wineboot -u >/dev/null 2>&1
check "wineboot prepares the prefix" test $? = 0
# The service manager reads the system's environment when it starts: once it is in the
# registry, the prefix starts again.
"$wine" reg add 'HKLM\System\CurrentControlSet\Control\Session Manager\Environment' \
  /v VELT_COMPONENT_SCRIPT /d "$VELT_COMPONENT_SCRIPT" /f >/dev/null 2>&1
"$wineserver" -k
"$wineserver" -w
"$wineserver" -p
# The first program starts the service manager, whose trace goes where this one's errors go.
"$wine" reg query 'HKLM\System\CurrentControlSet\Control\Session Manager\Environment' \
  /v VELT_COMPONENT_SCRIPT >"$work/reg.txt" 2>"$work/wine.txt"
contains "the prefix starts again with the script in the system's environment" "$work/reg.txt" \
  "$VELT_COMPONENT_SCRIPT"
echo "msi: prefix ready after $((SECONDS - began)) s"

# --- Unattended install, the component not registered yet --------------------------------------
port=$(free_port)
msiexec install.log /i "$new_msi" APIHOST=127.0.0.1 APIPORT="$port" ROOTFOLDER="$company" \
  V1FOLDERCIA="$company\\EMPRESA1"
same "install: msiexec /i /qn with settings" "$?" 0
check "install: the executable under Program Files" test -f "$install_dir/velt-server.exe"
same "install: the settings from the command line, in the 32-bit view" "$(settings)" \
  "ApiHost=127.0.0.1;ApiPort=$port;RootFolder=$company;V1FolderCia=$company\\EMPRESA1;"
same "install: nothing in the 64-bit view" \
  "$(reg_value 'HKLM\Software\VELT\Server' ApiPort /reg:64)" ""
service_key='HKLM\SYSTEM\CurrentControlSet\Services\RivoDudidaR2'
same "install: the service's program, without arguments" \
  "$(reg_value "$service_key" ImagePath | tr -d '"')" "$exe_windows"
same "install: own process, automatic start" \
  "$(reg_value "$service_key" Type) $(reg_value "$service_key" Start)" "0x10 0x2"
same "install: its name and description" \
  "$(reg_value "$service_key" DisplayName) / $(reg_value "$service_key" Description)" \
  "Velt Server v2 / Servidor VELT Movil."
contains "install: restart after a failure asked of the service manager" "$work/wine.txt" \
  "SERVICE_CONFIG_FAILURE_ACTIONS not implemented: period 86400"
events='HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\RivoDudidaR2'
same "install: the event source" \
  "$(reg_value "$events" EventMessageFile) $(reg_value "$events" TypesSupported)" \
  '%SystemRoot%\System32\EventCreate.exe 0x7'
check "install: no component, the service left stopped" wait_state STOPPED
contains "install: ... and the log says why" "$work/install.log" \
  ": ServiceLeftStopped. The service RivoDudidaR2 is installed but left stopped: the component of the ERP (program identifier zazude2.backend) is not registered."

# --- Repair, the component registered ---------------------------------------------------------
"$wine" regsvr32 /s "$(win_path "$dist/velt_scripted_com.dll")" >/dev/null 2>&1
check "regsvr32 registers the scripted component" test $? = 0
rm -f "$install_dir/velt-server.exe"
msiexec repair.log /i "$new_msi" REINSTALL=ALL REINSTALLMODE=omus
same "repair: msiexec" "$?" 0
check "repair: the deleted executable is back" test -f "$install_dir/velt-server.exe"
check "repair: the component registered, the service runs" wait_state RUNNING
if wait_greeting "$port"; then pass "repair: the service greets on 127.0.0.1:$port"; else
  fail "repair: the service greets on 127.0.0.1:$port" "$(tail -n 3 "$install_dir/RivoDudidaR2.log")"
fi
same "the greeting" "$(greeting "$port")" '{"result":"Hello World - Velt Server 2","error":null} 200'
contains "the service creates its instance through COM" "$work/journal.jsonl" '"event":"create"'
same "repair: the settings as they were" "$(settings)" \
  "ApiHost=127.0.0.1;ApiPort=$port;RootFolder=$company;V1FolderCia=$company\\EMPRESA1;"

# --- Removal ----------------------------------------------------------------------------------
# Wine's Windows Installer asks the service to stop and goes on without waiting, as Windows'
# does (ServiceControl's Wait), to delete an executable still in use: the stop comes first
# here. The removal after the upgrade below leaves the stop to msiexec.
"$wine" sc stop RivoDudidaR2 >/dev/null 2>&1
check "remove: the service stopped first" wait_state STOPPED
check "remove: ... and its process ended" wait_no_server
msiexec remove.log /x "$new_msi"
same "remove: msiexec /x" "$?" 0
"$wine" sc query RivoDudidaR2 >/dev/null 2>&1
check "remove: no service" test $? != 0
check "remove: no executable" test ! -e "$install_dir/velt-server.exe"
check "remove: the log stays" test -f "$install_dir/RivoDudidaR2.log"
same "remove: the settings stay" "$(settings)" \
  "ApiHost=127.0.0.1;ApiPort=$port;RootFolder=$company;V1FolderCia=$company\\EMPRESA1;"
same "remove: no event source" "$(reg_value "$events" TypesSupported)" ""
same "remove: no product" "$(products)" ""

# --- Major upgrade from an older package ------------------------------------------------------
msiexec old.log /i "$old_msi"
same "older package $older: installed over the kept settings" "$?" 0
check "older package: the service runs" wait_state RUNNING
check "older package: it greets on the kept port" wait_greeting "$port"
changed=$(free_port)
"$wine" reg add 'HKLM\Software\VELT\Server' /v ApiPort /d "$changed" /f /reg:32 >/dev/null 2>&1
msiexec upgrade.log /i "$new_msi"
same "upgrade to $version: msiexec /i" "$?" 0
same "upgrade: one product, the newer" "$(products)" "Velt Server $version"
same "upgrade: the changed ApiPort survives, with the other settings" "$(settings)" \
  "ApiHost=127.0.0.1;ApiPort=$changed;RootFolder=$company;V1FolderCia=$company\\EMPRESA1;"
check "upgrade: the service runs" wait_state RUNNING
check "upgrade: restarted, it greets on the changed port $changed" wait_greeting "$changed"
check "upgrade: ... and no more on the old one" test -z "$(greeting "$port")"
msiexec downgrade.log /i "$old_msi"
check "the older package refuses to go over the newer" test $? != 0
same "... which stays" "$(products)" "Velt Server $version"

# The service running: msiexec stops it (without waiting under Wine, see above).
msiexec remove2.log /x "$new_msi"
same "remove after the upgrade: msiexec /x" "$?" 0
"$wine" sc query RivoDudidaR2 >/dev/null 2>&1
check "remove after the upgrade: no service" test $? != 0
check "remove after the upgrade: the server's process ends" wait_no_server
check "remove after the upgrade: it listens no more" test -z "$(greeting "$changed")"

echo "msi: $failures failure(s) in $((SECONDS - began)) s"
[ "$failures" = 0 ]
