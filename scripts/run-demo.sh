#!/usr/bin/env bash
# Installs what is needed, builds, creates the demo ERP data if missing,
# starts the stand-ins for the loyalty service and the cloud query service
# (127.0.0.1, ports VELT_LOYALTY_PORT and VELT_CLOUD_PORT, default 8081 and
# 8082; output in demo/peers.log), writes a settings file that registers the
# demo ERP component and runs the server in the foreground on 127.0.0.1
# (port VELT_PORT, default 8080), with its admin listener (metrics and health
# checks) on 127.0.0.1 too (port VELT_ADMIN_PORT, default 8090). The
# stand-ins stop when the server does.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
port=${VELT_PORT:-8080}
loyalty_port=${VELT_LOYALTY_PORT:-8081}
cloud_port=${VELT_CLOUD_PORT:-8082}
admin_port=${VELT_ADMIN_PORT:-8090}
bash scripts/install-deps.sh
bash scripts/build.sh build -DVELT_TESTS=OFF -DVELT_BENCH=OFF

root="$top/demo/data"
mkdir -p "$root"
"$top/build/components/demo_erp/velt-demo-data" "$root" --cloud-url "http://127.0.0.1:$cloud_port"

peers_log="$top/demo/peers.log"
: >"$peers_log"  # so that the wait below never reads an earlier run's lines
"$top/build/components/demo_peers/velt-demo-peers" --loyalty-port "$loyalty_port" \
  --cloud-port "$cloud_port" --data "$top/demo/peers" --erp-root "$root" >"$peers_log" 2>&1 &
peers_pid=$!
trap 'kill "$peers_pid" 2>/dev/null || true; wait "$peers_pid" 2>/dev/null || true' EXIT
# It prints where it listens once both ports are open.
for _ in $(seq 100); do
  grep -q '^cloud ' "$peers_log" && break
  kill -0 "$peers_pid" 2>/dev/null || break
  sleep 0.1
done
if ! grep -q '^cloud ' "$peers_log"; then
  echo "velt-demo-peers did not start:" >&2
  cat "$peers_log" >&2
  exit 1
fi

reg="$top/demo/registry.reg"
lib="$top/build/components/demo_erp/libvelt_demo_erp.so"
esc() { printf '%s' "$1" | sed 's/\\/\\\\/g; s/"/\\"/g'; }
cat > "$reg" <<REG
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\\Software\\VELT\\Server]
"ApiHost"="127.0.0.1"
"ApiPort"="$port"
"AdminHost"="127.0.0.1"
"AdminPort"="$admin_port"
"RootFolder"="$(esc "$root")"
"V1FolderCia"="$(esc "$root/FERRETERIA")"
"NadroHostPruebas"="127.0.0.1:$loyalty_port"

[HKEY_LOCAL_MACHINE\\Software\\Classes\\zazude2.backend\\CLSID]
@="{5B1F0C2E-7A43-4C36-9E0F-2D8C1B6A9E11}"

[HKEY_LOCAL_MACHINE\\Software\\Classes\\CLSID\\{5B1F0C2E-7A43-4C36-9E0F-2D8C1B6A9E11}\\InprocServer32]
@="$(esc "$lib")"
REG

export VELT_REGISTRY="$reg"
echo "Velt Server on http://127.0.0.1:$port/api/v4/ (demo ERP in $root; Ctrl+C stops it)"
echo "Loyalty service on 127.0.0.1:$loyalty_port, cloud queries on 127.0.0.1:$cloud_port (log: $peers_log)"
echo "Metrics on http://127.0.0.1:$admin_port/metrics, health checks /healthz and /readyz"
cd "$top/demo"
# Not exec: the trap above stops the stand-ins once the server has ended.
"$top/build/velt-server" run
