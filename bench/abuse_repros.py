#!/usr/bin/env python3
"""Ways of holding the server's capacity without using it, at full scale.

Runs the Release velt-server of build-bench on the scripted component, with
stand-in loyalty and cloud services on 127.0.0.1 that hold every exchange,
and prints, for each way, what a genuine client got meanwhile:

  bodies    8 connections announce an 8 MiB body (4 by Content-Length, 4 by
            a chunk size of 7FFFFF) and send nothing; then logins and a POST
  abandoned 1,000 calls of a public route whose component call lasts 300 ms,
            sent and abandoned at once; then a genuine call of that route
  cloud     8 cloud queries of one session against a cloud that answers
            nothing for 60 s; then another user's login
  loyalty   35 sessions each ask for 2 loyalty service logins against a
            service that answers nothing for 60 s; then another user's login
  stdout    3,000 requests while nobody reads standard output, then SIGTERM:
            how long until the process is gone
  nul       a NUL in a path parameter; a settings line that lost its quote

The figures are wall times on 127.0.0.1 and depend on the machine; the e2e
tests hold the same behaviours without timing them.

  python3 bench/abuse_repros.py [name ...]   (default: all)
"""
import http.server
import json
import os
import shutil
import signal
import socket
import socketserver
import subprocess
import sys
import tempfile
import threading
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SERVER = os.path.join(TOP, "build-bench", "velt-server")
SCRIPTED = os.path.join(TOP, "build-bench", "components", "scripted", "libvelt_scripted.so")
HOLD_S = 60

CREDENTIALS = ('<r><m nadrourlws="1" nadrousr="farmacia" nadropsw="pw" idcadena="C1" '
               'idsucursal="S1"/></r>')


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def script(cloud_url="", loyalty=False, slow_call_ms=0):
    answers = [
        {"class": "Auth", "method": "login", "text": "OK"},
        {"name": "setActivexParams", "text": "OK"},
        {"class": "Nadro", "method": "existeModulo", "text": CREDENTIALS if loyalty else "BAD"},
        {"class": "Auth", "method": "getPermisos", "text": '<r><p venta="true"/></r>'},
        {"class": "Auth", "method": "getConfig", "text": f'<r><c veltnubeurl="{cloud_url}"/></r>'},
        {"class": "Nadro", "method": "guardarLog", "text": "OK"},
        {"class": "Nadro", "method": "ActualizarPromos", "text": "OK"},
        {"name": "getCurDir", "text": "/var/lib/velt", "delay_ms": slow_call_ms},
    ]
    return {"answers": answers}


class Server:
    """velt-server from a private copy, with its settings and script."""

    def __init__(self, work, values=None, component_script=None, stdout=subprocess.DEVNULL,
                 settings_text=None):
        self.dir = tempfile.mkdtemp(dir=work)
        self.port = free_port()
        os.makedirs(os.path.join(self.dir, "root", "EMPRESA1"))
        shutil.copy(SERVER, os.path.join(self.dir, "velt-server"))
        lines = "".join(f'"{k}"="{v}"\n' for k, v in (values or {}).items())
        text = settings_text or (
            "Windows Registry Editor Version 5.00\n\n"
            "[HKEY_LOCAL_MACHINE\\Software\\VELT\\Server]\n"
            f'"ApiHost"="127.0.0.1"\n"ApiPort"="{self.port}"\n"AdminPort"=""\n'
            f'"RootFolder"="{self.dir}/root"\n{lines}\n'
            "[HKEY_LOCAL_MACHINE\\Software\\Classes\\zazude2.backend\\CLSID]\n"
            '@="{5B1F0C2E-7A43-4C36-9E0F-2D8C1B6A9E11}"\n\n'
            "[HKEY_LOCAL_MACHINE\\Software\\Classes\\CLSID\\"
            "{5B1F0C2E-7A43-4C36-9E0F-2D8C1B6A9E11}\\InprocServer32]\n"
            f'@="{SCRIPTED}"\n')
        registry = os.path.join(self.dir, "registry.reg")
        with open(registry, "w") as f:
            f.write(text)
        script_path = os.path.join(self.dir, "script.json")
        with open(script_path, "w") as f:
            json.dump(component_script or script(), f)
        env = dict(os.environ, VELT_REGISTRY=registry, VELT_COMPONENT_SCRIPT=script_path)
        self.process = subprocess.Popen(["./velt-server", "run"], cwd=self.dir, env=env,
                                        stdout=stdout,
                                        stderr=open(os.path.join(self.dir, "stderr.log"), "w"))

    def wait_listening(self):
        for _ in range(300):
            try:
                socket.create_connection(("127.0.0.1", self.port), 0.2).close()
                return True
            except OSError:
                if self.process.poll() is not None:
                    return False
                time.sleep(0.05)
        return False

    def log(self):
        """The log file and standard error, as far as they were written."""
        text = ""
        for name in ("RivoDudidaR2.log", "stderr.log"):
            path = os.path.join(self.dir, name)
            if os.path.exists(path):
                text += open(path, errors="replace").read()
        return text

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(20)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def exchange(port, text, timeout=120.0):
    """Sends one request; returns (status, seconds). Status 0: no answer."""
    start = time.monotonic()
    with socket.create_connection(("127.0.0.1", port), timeout) as s:
        s.sendall(text.encode("latin-1"))
        data = b""
        try:
            while b"\r\n" not in data:
                chunk = s.recv(4096)
                if not chunk:
                    break
                data += chunk
        except socket.timeout:
            return 0, time.monotonic() - start
    status = int(data.split(b" ", 2)[1]) if data.startswith(b"HTTP/") else 0
    return status, time.monotonic() - start


def request(method, target, token="", body=""):
    text = f"{method} {target} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
    if token:
        text += f"token: {token}\r\n"
    if body or method == "POST":
        text += f"Content-Type: application/json\r\nContent-Length: {len(body)}\r\n"
    return text + "\r\n" + body


def login_body(user):
    return json.dumps({"numuser": str(user), "password": "pw", "folder": "EMPRESA1", "numalm": "1"})


def login(port, user):
    with socket.create_connection(("127.0.0.1", port), 30) as s:
        s.sendall(request("POST", "/api/v4/auth/login", body=login_body(user)).encode())
        data = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    body = data.split(b"\r\n\r\n", 1)[1]
    return json.loads(body)["result"]["token"]


def in_background(fn, *args):
    t = threading.Thread(target=fn, args=args, daemon=True)
    t.start()
    return t


class Holding(http.server.BaseHTTPRequestHandler):
    """A service that keeps every exchange for HOLD_S, except the loyalty
    service's promotion list, which the first login asks for."""

    def do_GET(self):
        self.hold()

    def do_POST(self):
        length = int(self.headers.get("Content-Length", 0))
        self.rfile.read(length)
        if "GetPromocionesEspeciales" in self.headers.get("SOAPAction", ""):
            body = ('<?xml version="1.0" encoding="utf-8"?><soap:Envelope xmlns:soap='
                    '"http://schemas.xmlsoap.org/soap/envelope/"><soap:Body>'
                    '<GetPromocionesEspecialesResponse xmlns="http://tempuri.org/">'
                    '<GetPromocionesEspecialesResult><HuboError>false</HuboError><MensajeError/>'
                    '<Promos/></GetPromocionesEspecialesResult></GetPromocionesEspecialesResponse>'
                    '</soap:Body></soap:Envelope>').encode()
            self.send_response(200)
            self.send_header("Content-Type", "text/xml; charset=utf-8")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        self.hold()

    def hold(self):
        time.sleep(HOLD_S)
        self.send_response(503)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *args):
        pass


def holding_service():
    httpd = socketserver.ThreadingTCPServer(("127.0.0.1", 0), Holding)
    httpd.daemon_threads = True
    in_background(httpd.serve_forever)
    return httpd, f"127.0.0.1:{httpd.server_address[1]}"


def report(name, before, now):
    print(f"| {name} | {before} | {now} |", flush=True)


def bodies(work):
    server = Server(work)
    server.wait_listening()
    holders = []
    for i in range(8):
        s = socket.create_connection(("127.0.0.1", server.port))
        framing = ("Content-Length: 8388608\r\n\r\n" if i < 4 else
                   "Transfer-Encoding: chunked\r\n\r\n7FFFFF\r\n")
        s.sendall(f"POST /api/v4/auth/login HTTP/1.1\r\nHost: x\r\n{framing}".encode())
        holders.append(s)
    time.sleep(0.5)
    results = [exchange(server.port, request("POST", "/api/v4/auth/login", body=login_body(u)))
               for u in range(1, 11)]
    statuses = sorted({s for s, _ in results})
    slowest = max(t for _, t in results)
    report("8 silent 8 MiB bodies; 10 logins", "every login 503 for 30 s",
           f"logins {statuses}, slowest {slowest * 1000:.0f} ms")
    for s in holders:
        s.close()
    server.stop()


def abandoned(work):
    server = Server(work, component_script=script(slow_call_ms=300))
    server.wait_listening()
    start = time.monotonic()
    for _ in range(1000):
        try:
            s = socket.create_connection(("127.0.0.1", server.port))
            s.sendall(request("GET", "/api/v4/auth/pruebas").encode())
            s.close()
        except OSError:
            pass
    sent = time.monotonic() - start
    status, seconds = exchange(server.port, request("GET", "/api/v4/auth/pruebas"))
    report("1,000 abandoned 300 ms calls; a genuine one",
           "answered after 30.8 s; backlog cleared after 38 s",
           f"{status} after {seconds:.2f} s (sent in {sent:.1f} s)")
    server.stop()


def report_another_login(server, user, name, before):
    """A login of a user the slow exchanges do not belong to, timed."""
    status, seconds = exchange(server.port, request("POST", "/api/v4/auth/login",
                                                    body=login_body(user)))
    report(name, before, f"{status} after {seconds * 1000:.0f} ms")


def cloud(work):
    httpd, host = holding_service()
    server = Server(work, component_script=script(cloud_url=f"http://{host}"))
    server.wait_listening()
    token = login(server.port, 1)
    threads = [in_background(exchange, server.port,
                             request("GET", f"/api/v4/veltnube/exec/q{i}", token), HOLD_S + 10)
               for i in range(8)]
    time.sleep(1)
    report_another_login(server, 2, "8 slow cloud queries of one user; another's login",
                         "answered after 19 s")
    server.stop()
    httpd.shutdown()
    del threads


def loyalty(work):
    httpd, host = holding_service()
    server = Server(work, values={"NadroHostPruebas": host},
                    component_script=script(loyalty=True))
    server.wait_listening()
    tokens = [login(server.port, u) for u in range(1, 36)]
    for token in tokens:
        for _ in range(2):
            in_background(exchange, server.port,
                          request("GET", "/api/v4/especiales/cso/Login", token), HOLD_S + 10)
    time.sleep(1)
    report_another_login(server, 36, "70 slow loyalty logins; another user's login",
                         "unanswered after 100 s")
    server.stop()
    httpd.shutdown()


def stdout(work):
    server = Server(work, stdout=subprocess.PIPE)  # never read
    server.wait_listening()
    for _ in range(3000):
        exchange(server.port, request("GET", "/api/v4/"))
    start = time.monotonic()
    server.process.send_signal(signal.SIGTERM)
    try:
        server.process.wait(30)
        now = f"gone {time.monotonic() - start:.2f} s after SIGTERM"
    except subprocess.TimeoutExpired:
        now = "still running 30 s after SIGTERM"
    report("SIGTERM while nobody reads standard output", "still running 15 s after SIGTERM", now)
    server.stop()


def nul(work):
    server = Server(work)
    server.wait_listening()
    token = login(server.port, 1)
    for target, before in [("/api/v4/congelarDocumMovim/2024%00", "froze 2024"),
                           ("/api/v4/inventario/articulo-search/FE00001%00xyz",
                            "answered FE00001")]:
        status, _ = exchange(server.port, request("GET", target, token))
        report(f"GET {target}", before, f"{status}")
    server.stop()
    port = free_port()
    broken = Server(work, settings_text=(
        "Windows Registry Editor Version 5.00\n\n"
        f'[HKEY_LOCAL_MACHINE\\Software\\VELT\\Server]\n"ApiPort"="{port}\n'))
    try:
        code = broken.process.wait(10)
        line = broken.log().strip().splitlines()[-1].replace(broken.dir + "/", "")
        now = f"exit {code}; log: {line}"
    except subprocess.TimeoutExpired:
        now = "still running"
    report('settings line `"ApiPort"="<port>` (quote lost)', "listened on a random port", now)
    broken.stop()


def main():
    ways = {"bodies": bodies, "abandoned": abandoned, "cloud": cloud, "loyalty": loyalty,
            "stdout": stdout, "nul": nul}
    chosen = sys.argv[1:] or list(ways)
    for path in (SERVER, SCRIPTED):
        if not os.path.exists(path):
            sys.exit(f"{path} is missing: build build-bench first "
                     "(cmake --build build-bench --target velt-server velt_scripted)")
    work = tempfile.mkdtemp(prefix="velt-abuse-")
    print("| Repro | Before | Now |\n|---|---|---|", flush=True)
    try:
        for name in chosen:
            ways[name](work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
