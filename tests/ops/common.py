"""Helpers shared by the operations tests: starting the real binary and talking HTTP to it."""

import http.client
import json
import os
import socket
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BIN = os.path.abspath(os.environ.get("ZORV_BIN") or os.path.join(ROOT, "build", "zorv-pcm"))
WAIT = float(os.environ.get("ZORV_E2E_WAIT", "60"))
SETTINGS = ("PORT", "DATABASE_URL", "ADMIN_INITIAL_PASSWORD", "APP_VERSION", "ZORV_RESOURCE_DIR")

failures = []


def check(name, ok, detail=""):
    print(("ok   - " if ok else "FAIL - ") + name + ("" if ok or not detail else f": {detail}"), flush=True)
    if not ok:
        failures.append(name)
    return ok


def finish():
    print(f"{len(failures)} failed" if failures else "all checks passed", flush=True)
    sys.exit(1 if failures else 0)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Server:
    """One run of a server binary from a working directory, until stop()."""

    def __init__(self, binary=BIN, cwd=ROOT, **settings):
        self.port = free_port()
        env = {k: v for k, v in os.environ.items() if k not in SETTINGS}
        env["PORT"] = str(self.port)
        env.update({k: str(v) for k, v in settings.items()})
        self.log = tempfile.TemporaryFile()
        self.proc = subprocess.Popen([binary], cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                                     stdout=self.log, stderr=subprocess.STDOUT)
        deadline = time.time() + WAIT
        while time.time() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError("server exited at start:\n" + self.output())
            try:
                if self.request("GET", "/health")[0] == 200:
                    return
            except OSError:
                time.sleep(0.1)
        raise RuntimeError("server did not answer /health:\n" + self.output())

    def output(self):
        self.log.seek(0)
        return self.log.read().decode("utf-8", "replace")

    def request(self, method, path, body=None, headers=None, timeout=30):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        try:
            data = json.dumps(body).encode() if body is not None else None
            h = {"Content-Type": "application/json"} if data is not None else {}
            h.update(headers or {})
            conn.request(method, path, body=data, headers=h)
            r = conn.getresponse()
            return r.status, r.read(), dict(r.getheaders())
        finally:
            conn.close()

    def login(self, username, password):
        status, body, _ = self.request("POST", "/api/admin/auth/login", {"username": username, "password": password})
        if status != 200:
            raise RuntimeError(f"login {status}: {body[:200]!r}")
        return json.loads(body)["token"]

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(WAIT)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        return self.proc.returncode
