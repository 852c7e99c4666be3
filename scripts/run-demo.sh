#!/usr/bin/env bash
# Installs what is needed, builds, creates the demo ERP data if missing,
# writes a settings file that registers the demo ERP component and runs the
# server in the foreground on 127.0.0.1 (port VELT_PORT, default 8080).
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
port=${VELT_PORT:-8080}
bash scripts/install-deps.sh
bash scripts/build.sh build -DVELT_TESTS=OFF -DVELT_BENCH=OFF

root="$top/demo/data"
mkdir -p "$root"
"$top/build/components/demo_erp/velt-demo-data" "$root"

reg="$top/demo/registry.reg"
lib="$top/build/components/demo_erp/libvelt_demo_erp.so"
esc() { printf '%s' "$1" | sed 's/\\/\\\\/g; s/"/\\"/g'; }
cat > "$reg" <<REG
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\\Software\\VELT\\Server]
"ApiHost"="127.0.0.1"
"ApiPort"="$port"
"RootFolder"="$(esc "$root")"
"V1FolderCia"="$(esc "$root/FERRETERIA")"

[HKEY_LOCAL_MACHINE\\Software\\Classes\\zazude2.backend\\CLSID]
@="{5B1F0C2E-7A43-4C36-9E0F-2D8C1B6A9E11}"

[HKEY_LOCAL_MACHINE\\Software\\Classes\\CLSID\\{5B1F0C2E-7A43-4C36-9E0F-2D8C1B6A9E11}\\InprocServer32]
@="$(esc "$lib")"
REG

export VELT_REGISTRY="$reg"
echo "Velt Server on http://127.0.0.1:$port/api/v4/ (demo ERP in $root; Ctrl+C stops it)"
cd "$top/demo"
exec "$top/build/velt-server" run
