#!/usr/bin/python3
"""Real-socket smoke test of the server binary.

Starts the built server as a user would (no arguments, from the project root, settings in the
environment), talks to it over TCP, and checks what only the real process shows: the console
lines of start-up and shutdown arriving through a pipe, keep-alive connections, the body size
limit, login against the seeded administrator, a clean exit on SIGTERM, a second start on the
same database, and the masked database URL.

Standard library only. Settings:
  ZORV_BIN        server binary (default: build/zorv-pcm under the project root)
  ZORV_E2E_WAIT   seconds to wait for a start-up or a shutdown (default 60)
Exit status 0 when every check passed; each check prints one "ok" or "FAIL" line.
"""

import http.client
import json
import os
import secrets
import signal
import subprocess
import sys
import tempfile
import threading
import time

from checks import check, free_port, servers, summary

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BIN = os.path.abspath(os.environ.get("ZORV_BIN") or os.path.join(ROOT, "build", "zorv-pcm"))
WAIT = float(os.environ.get("ZORV_E2E_WAIT", "60"))

# Console lines, byte for byte (emoji written as escapes so that the variation selectors show).
DATA_DIR = "\U0001F4C2 Diretório de Dados: "
DATABASE = "\U0001F5C4\uFE0F Database: "
STARTING = "\U0001F680 Iniciando ZORV-PCM..."
CREATING = "\U0001F4CA Criando tabelas do banco de dados..."
CREATED = "\u2705 Tabelas criadas com sucesso!"
BACKFILL = "\U0001F3F7\uFE0F Backfill de tenants concluído."
ADMIN_CREATED = "\U0001F451 Usuário padrão 'admin' criado com senha inicial."
SEEDED = "\U0001F331 Módulos padrão semeados: 8"
SEEDED_PREFIX = "\U0001F331 "
MIGRATION_PREFIX = "\U0001F504 "
WARNING_PREFIX = "\u26A0\uFE0F"
STOPPING = "\U0001F6D1 Encerrando ZORV-PCM..."

HEALTH_MESSAGE = "ZORV-PCM está funcionando corretamente"
SETTINGS = ("PORT", "DATABASE_URL", "ADMIN_INITIAL_PASSWORD", "MAX_BODY_SIZE", "APP_VERSION")

class Server:
    """One run of the binary, with its stdout read line by line as it arrives."""

    def __init__(self, label, database_url, **settings):
        self.label = label
        self.port = free_port()
        env = {k: v for k, v in os.environ.items() if k not in SETTINGS}
        env.update(PORT=str(self.port), DATABASE_URL=database_url)
        env.update({k: str(v) for k, v in settings.items()})
        self.stderr = tempfile.TemporaryFile()
        self.lines = []
        self.cond = threading.Condition()
        self.proc = subprocess.Popen([BIN], cwd=ROOT, env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=self.stderr)
        servers.append(self)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for raw in self.proc.stdout:
            line = raw.decode("utf-8", "replace").rstrip("\r\n")
            with self.cond:
                self.lines.append(line)
                self.cond.notify_all()
        with self.cond:
            self.cond.notify_all()

    def snapshot(self):
        with self.cond:
            return list(self.lines)

    def wait_line(self, predicate, timeout=WAIT):
        """The first line satisfying predicate, or None when the process ends or time runs out
        without one."""
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                for line in self.lines:
                    if predicate(line):
                        return line
                left = deadline - time.monotonic()
                if left <= 0 or (self.proc.poll() is not None and not self.reader.is_alive()):
                    return None
                self.cond.wait(min(left, 0.2))

    def wait_ready(self):
        """True once GET /health answers 200 (start-up tasks have run by then)."""
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                return False
            try:
                conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=5)
                conn.request("GET", "/health")
                status = conn.getresponse().status
                conn.close()
                if status == 200:
                    return True
            except OSError:
                pass
            time.sleep(0.1)
        return False

    def connection(self):
        return http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)

    def stop(self):
        """SIGTERM, then wait; answers the exit status, or None when it had to be killed."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        try:
            rc = self.proc.wait(timeout=WAIT)
        except subprocess.TimeoutExpired:
            self.kill()
            rc = None
        self.reader.join(timeout=5)
        return rc

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()

    def stderr_tail(self, n=20):
        self.stderr.seek(0)
        text = self.stderr.read().decode("utf-8", "replace")
        return "\n".join(text.splitlines()[-n:])

    def describe(self):
        out = "\n".join("    | " + line for line in self.snapshot()[-30:])
        err = "\n".join("    ! " + line for line in self.stderr_tail().splitlines())
        return f"  {self.label} stdout:\n{out}\n  {self.label} stderr:\n{err}"


def request(conn, method, path, body=None, headers=None):
    """Sends one request and reads the whole answer: (response, body bytes, parsed JSON or None)."""
    headers = dict(headers or {})
    data = None
    if body is not None:
        data = body if isinstance(body, bytes) else json.dumps(body).encode()
        headers.setdefault("Content-Type", "application/json")
    conn.request(method, path, body=data, headers=headers)
    resp = conn.getresponse()
    raw = resp.read()
    try:
        parsed = json.loads(raw) if raw else None
    except ValueError:
        parsed = None
    return resp, raw, parsed


def login(server, password):
    """POST /api/admin/auth/login as admin on a fresh connection; the answer's JSON or None."""
    conn = server.connection()
    try:
        resp, raw, js = request(conn, "POST", "/api/admin/auth/login",
                                {"username": "admin", "password": password})
    finally:
        conn.close()
    ok = resp.status == 200 and isinstance(js, dict) and isinstance(js.get("token"), str)
    check(f"{server.label}: admin login answers 200 with a token", ok,
          f"status {resp.status}, body {raw[:300]!r}")
    return js if ok else None


def me(server, token):
    conn = server.connection()
    try:
        return request(conn, "GET", "/api/admin/auth/me",
                       headers={"Authorization": f"Bearer {token}"})
    finally:
        conn.close()


def check_order(label, lines, expected):
    """Each expected prefix appears on its own line, in this order."""
    at = -1
    for want in expected:
        found = next((i for i in range(at + 1, len(lines)) if lines[i].startswith(want)), None)
        if not check(f"{label}: console line {want!r} in order", found is not None,
                     "missing or out of order"):
            return
        at = found


def first_start(db_url, password, version):
    s = Server("first start", db_url, ADMIN_INITIAL_PASSWORD=password, MAX_BODY_SIZE=1024,
               APP_VERSION=version)
    # Every start-up line must come through the pipe while the process still runs.
    seeded = s.wait_line(lambda l: l.startswith(SEEDED_PREFIX))
    check("first start: start-up lines reach the pipe while the server runs",
          seeded is not None and s.proc.poll() is None,
          "no seeding line before timeout or exit (are lines flushed?)\n" + s.describe())
    if not check("first start: GET /health answers 200", s.wait_ready(), s.describe()):
        s.kill()
        return None
    lines = s.snapshot()
    check_order("first start", lines, [DATA_DIR, DATABASE, STARTING, CREATING, CREATED, BACKFILL,
                                       ADMIN_CREATED, SEEDED])
    db_line = next((l for l in lines if l.startswith(DATABASE)), "")
    check("first start: database line shows the URL", db_line == DATABASE + db_url, repr(db_line))
    check("first start: seeding line reports 8 modules", SEEDED in lines,
          repr([l for l in lines if l.startswith(SEEDED_PREFIX)]))
    check("first start: no migration and no warning line on a fresh database",
          not any(l.startswith((MIGRATION_PREFIX, WARNING_PREFIX)) for l in lines),
          repr([l for l in lines if l.startswith((MIGRATION_PREFIX, WARNING_PREFIX))]))

    # /health
    conn = s.connection()
    resp, raw, js = request(conn, "GET", "/health")
    conn.close()
    check("GET /health is JSON with status, message and version",
          resp.status == 200 and js == {"status": "healthy", "message": HEALTH_MESSAGE,
                                        "version": version},
          f"status {resp.status}, body {raw[:300]!r}")
    check("GET /health is served as JSON",
          (resp.getheader("Content-Type") or "").startswith("application/json"),
          repr(resp.getheader("Content-Type")))
    check("GET /health carries the security headers",
          resp.getheader("X-Content-Type-Options") == "nosniff"
          and resp.getheader("X-Frame-Options") == "DENY"
          and (resp.getheader("Content-Security-Policy") or "").startswith("default-src 'self'"),
          repr(resp.getheaders()))

    # Several requests over one keep-alive connection.
    conn = s.connection()
    sock = None
    steps = [("GET", "/health", None, 200), ("GET", "/api/version", None, 200),
             ("GET", "/", None, 302), ("GET", "/api/no-such-route", None, 404),
             ("POST", "/api/admin/auth/login", {"username": "admin", "password": "wrong"}, 401),
             ("GET", "/health", None, 200)]
    problems = []
    for method, path, body, want in steps:
        try:
            resp, raw, js = request(conn, method, path, body)
        except (OSError, http.client.HTTPException) as e:
            problems.append(f"{method} {path}: {e!r}")
            break
        if resp.status != want:
            problems.append(f"{method} {path}: status {resp.status}, wanted {want}, {raw[:200]!r}")
        if resp.will_close:
            problems.append(f"{method} {path}: the server closes the connection")
        if sock is None:
            sock = conn.sock
        elif conn.sock is not sock:
            problems.append(f"{method} {path}: served on a new connection")
    conn.close()
    check("keep-alive: six requests on one connection all answered", not problems,
          "; ".join(problems))
    # The answers on that connection were the right ones too.
    conn = s.connection()
    resp, raw, js = request(conn, "GET", "/api/version")
    resp2, raw2, js2 = request(conn, "GET", "/")
    conn.close()
    check("keep-alive: /api/version then / answer their own bodies",
          js == {"version": version} and resp2.getheader("Location") == "/admin/login",
          f"{raw[:200]!r}, Location {resp2.getheader('Location')!r}")

    # A body above MAX_BODY_SIZE (1024 here).
    conn = s.connection()
    try:
        resp, raw, js = request(conn, "POST", "/api/admin/auth/login",
                                b'{"username": "admin", "password": "' + b"x" * 4096 + b'"}')
        check("a body above MAX_BODY_SIZE answers 413", resp.status == 413,
              f"status {resp.status}, body {raw[:200]!r}")
    except (OSError, http.client.HTTPException) as e:
        check("a body above MAX_BODY_SIZE answers 413", False,
              f"no answer read: {e!r} (the connection was dropped before the 413 arrived)")
    finally:
        conn.close()
    check("the server still serves after refusing a large body", s.wait_ready(), s.describe())

    token = None
    js = login(s, password)
    if js:
        check("first start: login answer has status ok and user admin",
              js.get("status") == "ok" and js.get("user", {}).get("username") == "admin"
              and js.get("user", {}).get("is_admin") is True, repr(js)[:300])
        token = js["token"]
        resp, raw, mjs = me(s, token)
        check("first start: admin has no company code yet",
              resp.status == 200 and isinstance(mjs, dict) and "user" in mjs
              and mjs["user"].get("company_code") is None,
              f"status {resp.status}, body {raw[:300]!r}")

    rc = s.stop()
    check("SIGTERM: the server exits with status 0", rc == 0,
          f"exit status {rc}" + ("" if rc == 0 else "\n" + s.describe()))
    check("SIGTERM: the closing line is printed", STOPPING in s.snapshot(),
          repr(s.snapshot()[-3:]))
    return token


def second_start(db_url, password, old_token):
    s = Server("second start", db_url, ADMIN_INITIAL_PASSWORD=password)
    if not check("second start: GET /health answers 200", s.wait_ready(), s.describe()):
        s.kill()
        return
    if old_token:
        resp, raw, _ = me(s, old_token)
        check("second start: a token from the first run is still valid", resp.status == 200,
              f"status {resp.status}, body {raw[:200]!r}")
    js = login(s, password)
    if js:
        resp, raw, mjs = me(s, js["token"])
        company = mjs.get("user", {}).get("company_code") if isinstance(mjs, dict) else None
        check("second start: the backfill gave admin company code 001",
              resp.status == 200 and company == "001", f"status {resp.status}, body {raw[:300]!r}")
    rc = s.stop()
    check("second start: SIGTERM exits with status 0", rc == 0, f"exit status {rc}")
    lines = s.snapshot()
    check_order("second start", lines, [DATA_DIR, DATABASE, STARTING, CREATING, CREATED, BACKFILL])
    check("second start: no admin creation line", not any(l.startswith("\U0001F451") for l in lines),
          repr([l for l in lines if l.startswith("\U0001F451")]))
    check("second start: no seeding line", not any(l.startswith(SEEDED_PREFIX) for l in lines),
          repr([l for l in lines if l.startswith(SEEDED_PREFIX)]))
    check("second start: no warning line", not any(l.startswith(WARNING_PREFIX) for l in lines),
          repr([l for l in lines if l.startswith(WARNING_PREFIX)]))


def masked_password():
    url = "postgresql://u:secret@127.0.0.1:1/x"
    s = Server("password in URL", url)
    line = s.wait_line(lambda l: l.startswith(DATABASE))
    if check("database line is printed for a PostgreSQL URL", line is not None, s.describe()):
        check("database line hides the password",
              "secret" not in line and line.startswith(DATABASE + "postgresql://u:")
              and line.endswith("@127.0.0.1:1/x") and "*" in line, repr(line))
    # Whatever the process printed next (it cannot reach that database) must not show it either.
    s.wait_line(lambda l: False, timeout=2)
    s.kill()
    s.reader.join(timeout=5)
    everything = "\n".join(s.snapshot()) + s.stderr_tail(1000)
    check("the password appears nowhere in the output", "secret" not in everything,
          "\n".join(l for l in everything.splitlines() if "secret" in l))


def main():
    if not os.access(BIN, os.X_OK):
        print(f"FAIL - server binary not found: {BIN}")
        return 1
    # SIGTERM from a test runner: stop the servers started here too.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    password = "Adm1n-" + secrets.token_hex(8) + "!"
    version = "0.0.0-smoke-" + secrets.token_hex(3)
    with tempfile.TemporaryDirectory(prefix="zorv-e2e-") as tmp:
        db_url = "sqlite:///" + os.path.join(tmp, "zorv_pcm.db")
        try:
            token = first_start(db_url, password, version)
            second_start(db_url, password, token)
            masked_password()
        finally:
            for s in servers:
                s.kill()
    return summary()


if __name__ == "__main__":
    sys.exit(main())
