#!/usr/bin/env bash
# What loyalty answers cost the real server in memory: velt-server (Release)
# on the scripted component, logged in to a company with the loyalty module,
# against a stand-in loyalty service on 127.0.0.1 that answers a patient
# lookup (read into its result map) or a purchase statement (read into its
# records) of a given size. Reports, from /proc, the server's resident set
# before, its peak (VmHWM) and what it still holds two seconds after:
#  - one answer of SIZE_ONE bytes (default 3,000,000), alone;
#  - EIGHT answers (default 8) of SIZE_MANY bytes (default 4,100,000) at once.
# Each for three shapes of answer: "records" (purchases of nine fields,
# about 400 bytes each), "dense" (record-like elements of two leaves of a
# few bytes) and "names" (leaves of distinct names side by side): the most
# elements per byte a service can send.
#   BUILD      build folder (default build-bench, configured here when absent)
#   ROUTE      GetInfoPatient (default) or GetStatementPatientProducts
#   EXTRA_REG  more lines under HKLM\Software\VELT\Server, in .reg syntax
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
source bench/lib.sh
build=${BUILD:-build-bench}
route=${ROUTE:-GetInfoPatient}
size_one=${SIZE_ONE:-3000000}
size_many=${SIZE_MANY:-4100000}
eight=${EIGHT:-8}

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELT_TESTS=OFF \
    -DVELT_BENCH=ON >/dev/null
fi
cmake --build "$build" -j2 --target velt-server velt_scripted >/dev/null
library=$(find "$top/$build/components/scripted" -name 'libvelt_scripted*.so' | head -n 1)

start_work velt-loyalty-memory

# The stand-in loyalty service: the answer's size and shape come from the
# card number asked for ("<shape>-<bytes>").
cat >"$work/service.py" <<'PY'
import http.server, re, socketserver, sys

def envelope(op, result):
    return ('<?xml version="1.0" encoding="utf-8"?><soap:Envelope '
            'xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/"><soap:Body>'
            f'<{op}Response xmlns="http://tempuri.org/"><{op}Result>{result}'
            f'</{op}Result></{op}Response></soap:Body></soap:Envelope>')

def purchases(size):
    row = ('<DetalleCompras><Fecha>2024-05-01T10:00:00</Fecha><Farmacia>FARMACIA CENTRO 001</Farmacia>'
           '<Codigo>7502000000019</Codigo><Presentacion>CAJA CON 30 TABLETAS DE 500 MG</Presentacion>'
           '<PiezasCompradas>2</PiezasCompradas><ObsequiosEntregados>0</ObsequiosEntregados>'
           '<PiezasAcumuladas>14</PiezasAcumuladas><Obsequios>1</Obsequios>'
           '<Descripcion>PARACETAMOL</Descripcion></DetalleCompras>')
    return row * max(1, size // len(row))

def dense(size):
    # Record-like elements of two one-letter leaves: the walk makes a map of
    # each, and every one stays in its parent's list.
    item = '<r><a>1</a><b>2</b></r>'
    return item * max(1, size // len(item))

def names(size):
    # Leaves of distinct names side by side: one member of the map each.
    out, length, i = [], 0, 0
    while length < size:
        item = f'<n{i}>x</n{i}>'
        out.append(item)
        length += len(item)
        i += 1
    return ''.join(out)

SHAPES = {'records': purchases, 'dense': dense, 'names': names}

class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'
    def log_message(self, *args):
        pass
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get('Content-Length', '0'))).decode()
        action = self.headers.get('SOAPAction', '').rsplit('/', 1)[-1]
        card = re.search(r'<NoTarjeta>([^<]*)</NoTarjeta>', body)
        if action in ('GetInfoPatient', 'GetStatementPatientProducts') and card:
            shape, size = card.group(1).split('-')
            rows = SHAPES[shape](int(size))
            if action == 'GetInfoPatient':
                result = '<HuboError>false</HuboError><MensajeError/><Paciente>' + rows + '</Paciente>'
            else:
                result = ('<HayDetalles>true</HayDetalles><Mensaje/><IsError>false</IsError>'
                          '<Detalles>' + rows + '</Detalles>')
        elif action == 'Login':
            result = '<HuboError>false</HuboError><MensajeError/><Sesion>SES-1</Sesion>'
        else:
            result = '<HuboError>false</HuboError><MensajeError/><Promos/>'
        data = envelope(action, result).encode()
        self.send_response(200)
        self.send_header('Content-Type', 'text/xml; charset=utf-8')
        self.send_header('Content-Length', str(len(data)))
        self.end_headers()
        self.wfile.write(data)

class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True

    # The server drops an answer past its budget while it is being sent:
    # that is the point of the measure, not an error of the stand-in.
    def handle_error(self, request, client_address):
        if not isinstance(sys.exc_info()[1], ConnectionError):
            super().handle_error(request, client_address)

Server(('127.0.0.1', int(sys.argv[1])), Handler).serve_forever()
PY
service_port=$(free_port)
python3 "$work/service.py" "$service_port" &
pids+=($!)
wait_for_port "$service_port"

# The component: a login to a company with the loyalty module, and an empty
# answer to everything else (the call log, the customer lookups).
cat >"$work/script.json" <<'JSON'
{"journal": "/dev/null", "answers": [
  {"class": "Auth", "method": "login", "text": "OK"},
  {"name": "setActivexParams", "text": "OK"},
  {"class": "Nadro", "method": "existeModulo",
   "text": "<r><m nadrourlws=\"1\" nadrousr=\"u\" nadropsw=\"p\" idcadena=\"C1\" idsucursal=\"S1\"/></r>"},
  {"class": "Auth", "method": "getPermisos", "text": "<r><p venta=\"true\"/></r>"},
  {"class": "Auth", "method": "getConfig", "text": "<r><c veltnubeurl=\"\"/></r>"},
  {"class": "Nadro", "method": "guardarLog", "text": "OK"},
  {"class": "Nadro", "method": "ActualizarPromos", "text": "OK"}
]}
JSON

port=$(free_port)
mkdir -p "$work/root/FARMACIA" "$work/server"
cp "$build/velt-server" "$work/server/velt-server"
write_registry "$work/server/registry.reg" "$port" "$work/root" "$library" \
  "\"NadroHostPruebas\"=\"127.0.0.1:$service_port\"
${EXTRA_REG:-}"
(cd "$work/server" && VELT_REGISTRY="$work/server/registry.reg" \
  VELT_COMPONENT_SCRIPT="$work/script.json" exec ./velt-server run >/dev/null 2>&1) &
server_pid=$!
pids+=("$server_pid")
wait_for_port "$port"

api="http://127.0.0.1:$port/api/v4"
token=$(curl -sf -X POST "$api/auth/login" \
  -d '{"numuser":"1","password":"pw","folder":"FARMACIA","numalm":"1"}' |
  python3 -c 'import json, sys; print(json.load(sys.stdin)["result"]["token"])')

kib() { awk -v k="$1" '$1 == k":" {print $2}' "/proc/$server_pid/status"; }
mib() { awk -v k="$1" 'BEGIN {printf "%.0f", k / 1024}'; }

# Resets the peak so that each scenario reports its own.
reset_peak() { echo 5 >"/proc/$server_pid/clear_refs" 2>/dev/null || true; }

scenario() {  # label count shape bytes
  local label=$1 count=$2 shape=$3 bytes=$4 before peak after start end i statuses clients=()
  sleep 1
  before=$(kib VmRSS)
  reset_peak
  start=$(date +%s.%N)
  for i in $(seq 1 "$count"); do
    curl -s -o /dev/null -w '%{http_code}\n' -H "token: $token" \
      "$api/especiales/cso/$route/$shape-$bytes" >"$work/status.$i" &
    clients+=($!)
  done
  wait "${clients[@]}"
  end=$(date +%s.%N)
  statuses=$(cat "$work"/status.* | sort | uniq -c | awk '{printf "%s×%s ", $1, $2}')
  rm -f "$work"/status.*
  peak=$(kib VmHWM)
  sleep 2
  after=$(kib VmRSS)
  printf '%-34s %-8s %9s %10s %10s %10s %8.2f  %s\n' "$label" "$shape" "$bytes" \
    "$(mib "$before")" "$(mib "$peak")" "$(mib "$after")" \
    "$(awk -v a="$start" -v b="$end" 'BEGIN {print b - a}')" "$statuses"
}

printf '%-34s %-8s %9s %10s %10s %10s %8s  %s\n' "scenario ($route)" shape bytes \
  "RSS MiB" "peak MiB" "after MiB" "seconds" "statuses"
for shape in records dense names; do
  scenario "one answer" 1 "$shape" "$size_one"
  scenario "$eight answers at once" "$eight" "$shape" "$size_many"
  scenario "$eight answers at once, again" "$eight" "$shape" "$size_many"
done
