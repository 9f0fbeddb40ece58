#!/usr/bin/python3
"""The server binary against misbehaving clients, over real sockets.

What only the wire shows: malformed requests answered with a status before the connection
closes, a response header carrying CR/LF never reaching the client, a crowd of clients sending
their headers a line at a time timed out on the read time-out while a normal client is served
and the process survives, the connection limit refusing the surplus quickly, and the accept loop
waiting (not spinning) when the process runs out of file descriptors.

Standard library only. Settings:
  ZORV_BIN            server binary (default: build/zorv-pcm under the project root)
  ZORV_E2E_WAIT       seconds to wait for a start-up or a shutdown (default 60)
  ZORV_SLOW_CLIENTS   size of the slow-header crowd (default 500)
Exit status 0 when every check passed; each check prints one "ok" or "FAIL" line, and the crowd
prints its figures (time-outs seen, /health latency meanwhile, connections held).
"""

import asyncio
import mmap
import os
import re
import resource
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

from checks import check, free_port, servers, summary

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BIN = os.path.abspath(os.environ.get("ZORV_BIN") or os.path.join(ROOT, "build", "zorv-pcm"))
WAIT = float(os.environ.get("ZORV_E2E_WAIT", "60"))
CROWD = int(os.environ.get("ZORV_SLOW_CLIENTS", "500"))
SETTINGS = ("PORT", "DATABASE_URL", "ADMIN_INITIAL_PASSWORD", "MAX_BODY_SIZE", "READ_TIMEOUT_SECONDS",
            "IDLE_TIMEOUT_SECONDS", "MAX_CONNECTIONS", "IO_THREADS")

class Server:
    """One run of the binary on a fresh SQLite database; `files` sets its descriptor limits
    (soft, hard) before it starts."""

    def __init__(self, label, tmp, files=None, **settings):
        self.label = label
        self.port = free_port()
        env = {k: v for k, v in os.environ.items() if k not in SETTINGS}
        db = os.path.join(tmp, f"{re.sub(r'[^a-z]+', '-', label)}.db")
        env.update(PORT=str(self.port), DATABASE_URL="sqlite:///" + db)
        env.update({k: str(v) for k, v in settings.items()})
        self.log = tempfile.TemporaryFile()

        def limits():
            if files:
                resource.setrlimit(resource.RLIMIT_NOFILE, files)

        self.proc = subprocess.Popen([BIN], cwd=ROOT, env=env, stdin=subprocess.DEVNULL, stdout=self.log,
                                     stderr=subprocess.STDOUT, preexec_fn=limits)
        servers.append(self)

    def alive(self):
        return self.proc.poll() is None

    def get(self, path="/health", timeout=10):
        """Status of GET path on a new connection, or None when none came in time."""
        try:
            with socket.create_connection(("127.0.0.1", self.port), timeout=timeout) as s:
                s.sendall(f"GET {path} HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n".encode())
                status, _, _ = read_answer(s, timeout)
                return status
        except OSError:
            return None

    def wait_ready(self):
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline and self.alive():
            if self.get(timeout=5) == 200:
                return True
            time.sleep(0.1)
        return False

    def stop(self):
        if self.alive():
            self.proc.send_signal(signal.SIGTERM)
        try:
            return self.proc.wait(timeout=WAIT)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            return None

    def output(self, n=40):
        self.log.seek(0)
        lines = self.log.read().decode("utf-8", "replace").splitlines()
        return "\n".join(f"    | {line}" for line in lines[-n:])


def read_answer(sock, timeout=10):
    """Reads one answer: (status or None, header dict with lower-case names, True when the server
    closed the connection after it)."""
    sock.settimeout(timeout)
    data = b""
    deadline = time.monotonic() + timeout
    closed = False
    while b"\r\n\r\n" not in data and time.monotonic() < deadline:
        try:
            chunk = sock.recv(65536)
        except (socket.timeout, ConnectionError):
            closed = True
            break
        if not chunk:
            closed = True
            break
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    lines = head.split(b"\r\n")
    m = re.match(rb"HTTP/1\.[01] (\d{3}) ", lines[0] + b" ")
    if not m:
        return None, {}, closed
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(b":")
        headers.setdefault(name.strip().lower().decode("latin-1"), []).append(value.strip().decode("latin-1"))
    length = int(headers.get("content-length", ["0"])[0])
    while len(body) < length and not closed:
        try:
            chunk = sock.recv(65536)
        except (socket.timeout, ConnectionError):
            break
        if not chunk:
            closed = True
            break
        body += chunk
    if not closed:
        # Does the server close the connection now? (A keep-alive answer leaves it open.)
        sock.settimeout(min(timeout, 3) if headers.get("connection") == ["close"] else 0.3)
        try:
            closed = sock.recv(1) == b""
        except socket.timeout:
            closed = False
        except ConnectionError:
            closed = True
    return int(m.group(1)), headers, closed


def send_raw(server, raw, timeout=15):
    """Sends raw bytes on a new connection; the answer as read_answer gives it."""
    with socket.create_connection(("127.0.0.1", server.port), timeout=timeout) as s:
        try:
            s.sendall(raw)
        except ConnectionError:
            pass
        return read_answer(s, timeout)


# Each malformed request, the status it must get. The server answers it, then closes.
BIG = 70 * 1024
MALFORMED = [
    ("target over 64 KB", b"GET /" + b"a" * BIG + b" HTTP/1.1\r\nHost: t\r\n\r\n", 414),
    ("one header over 64 KB", b"GET /health HTTP/1.1\r\nHost: t\r\nX-Big: " + b"a" * BIG + b"\r\n\r\n", 431),
    ("headers over 64 KB in all", b"GET /health HTTP/1.1\r\nHost: t\r\n"
     + b"".join(b"X-H%d: %s\r\n" % (i, b"v" * 30) for i in range(2500)) + b"\r\n", 431),
    ("Content-Length then chunked", b"POST /api/admin/auth/login HTTP/1.1\r\nHost: t\r\nContent-Length: 5\r\n"
     b"Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400),
    ("chunked then Content-Length", b"POST /api/admin/auth/login HTTP/1.1\r\nHost: t\r\n"
     b"Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n", 400),
    ("chunked not the last coding", b"POST /api/admin/auth/login HTTP/1.1\r\nHost: t\r\n"
     b"Transfer-Encoding: chunked, gzip\r\n\r\n0\r\n\r\n", 400),
    ("bad chunk size", b"POST /api/admin/auth/login HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n"
     b"zz\r\nhello\r\n0\r\n\r\n", 400),
    ("duplicate Content-Length, same value", b"POST /api/admin/auth/login HTTP/1.1\r\nHost: t\r\n"
     b"Content-Length: 2\r\nContent-Length: 2\r\n\r\n{}", 400),
    ("duplicate Content-Length, other value", b"POST /api/admin/auth/login HTTP/1.1\r\nHost: t\r\n"
     b"Content-Length: 2\r\nContent-Length: 3\r\n\r\n{}x", 400),
    ("Content-Length as a list", b"POST /api/admin/auth/login HTTP/1.1\r\nHost: t\r\n"
     b"Content-Length: 2, 2\r\n\r\n{}", 400),
    ("negative Content-Length", b"POST /api/admin/auth/login HTTP/1.1\r\nHost: t\r\nContent-Length: -1\r\n\r\n", 400),
    ("bare LF line ends", b"GET /health HTTP/1.1\nHost: t\n\n", 400),
    ("bare LF after one header", b"GET /health HTTP/1.1\r\nHost: t\nX-A: b\r\n\r\n", 400),
    ("NUL in a header value", b"GET /health HTTP/1.1\r\nHost: t\r\nX-A: a\x00b\r\n\r\n", 400),
    ("NUL in a header name", b"GET /health HTTP/1.1\r\nHost: t\r\nX-\x00A: b\r\n\r\n", 400),
]


def malformed_requests(tmp):
    s = Server("malformed", tmp, READ_TIMEOUT_SECONDS=10)
    if not check("malformed: server starts", s.wait_ready(), s.output()):
        return
    for name, raw, want in MALFORMED:
        status, headers, closed = send_raw(s, raw)
        check(f"malformed: {name} answers {want} and closes", status == want and closed
              and headers.get("connection") == ["close"],
              f"status {status}, closed {closed}, headers {headers}")
    # A well-formed request on the same server keeps its connection.
    status, headers, closed = send_raw(s, b"GET /health HTTP/1.1\r\nHost: t\r\n\r\n")
    check("malformed: a well-formed request is answered 200 on a kept connection", status == 200 and not closed,
          f"status {status}, closed {closed}")
    # A response header built from the request path may carry CR LF once decoded: it never
    # reaches the client as a header of its own.
    status, headers, _ = send_raw(s, b"GET /api/maintenance/equipment/1%0d%0aSet-Cookie:%20injected=1/ HTTP/1.1\r\n"
                                     b"Host: t\r\n\r\n")
    location = (headers.get("location") or [""])[0]
    check("header writer: CR LF from the path never becomes a header",
          status is not None and "set-cookie" not in headers and "\r" not in location and "\n" not in location
          and (status == 500 or "injected" not in location or "%0" in location.lower()),
          f"status {status}, headers {headers}")
    check("malformed: the server survives the table", s.alive() and s.get() == 200, s.output())
    rc = s.stop()
    check("malformed: SIGTERM exits with status 0", rc == 0, f"exit status {rc}\n{s.output()}")


async def slow_client(port, i, line_every, lasts, started):
    """Sends a header a line at a time; answers the seconds until the server closed, or None
    when it never did."""
    try:
        reader, writer = await asyncio.open_connection("127.0.0.1", port)
    except OSError:
        return "refused"
    t0 = time.monotonic()
    started.append(t0)
    closed_at = None
    try:
        writer.write(b"GET /health HTTP/1.1\r\nHost: t\r\n")
        await writer.drain()
        while time.monotonic() - t0 < lasts:
            try:
                data = await asyncio.wait_for(reader.read(4096), line_every)
                if not data:
                    closed_at = time.monotonic() - t0
                    break
            except asyncio.TimeoutError:
                pass
            writer.write(b"X-Slow-%d: %d\r\n" % (i, int(time.monotonic() - t0)))
            await writer.drain()
    except (ConnectionError, OSError):
        closed_at = time.monotonic() - t0
    finally:
        writer.close()
    return closed_at


async def normal_client(port, until, latencies, errors):
    while time.monotonic() < until:
        t0 = time.monotonic()
        try:
            reader, writer = await asyncio.wait_for(asyncio.open_connection("127.0.0.1", port), 10)
            writer.write(b"GET /health HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n")
            await writer.drain()
            data = await asyncio.wait_for(reader.read(), 10)
            writer.close()
            if data.startswith(b"HTTP/1.1 200 "):
                latencies.append(time.monotonic() - t0)
            else:
                errors.append(data[:60])
        except (OSError, asyncio.TimeoutError) as e:
            errors.append(repr(e))
        await asyncio.sleep(0.1)


def held_connections(pid, port):
    """Established connections of the server process on its port."""
    inodes = set()
    try:
        for fd in os.listdir(f"/proc/{pid}/fd"):
            link = os.readlink(f"/proc/{pid}/fd/{fd}")
            if link.startswith("socket:["):
                inodes.add(link[8:-1])
    except OSError:
        return None
    held = set()
    with open("/proc/net/tcp") as f:
        for line in f.readlines()[1:]:
            cols = line.split()
            if cols[3] == "01" and int(cols[1].split(":")[1], 16) == port and cols[9] in inodes:
                held.add(cols[9])
    return len(held)


def slow_header_crowd(tmp):
    read_timeout, lasts = 3, 40
    s = Server("slow headers", tmp, READ_TIMEOUT_SECONDS=read_timeout, IDLE_TIMEOUT_SECONDS=60,
               MAX_CONNECTIONS=CROWD + 100)
    if not check("slow headers: server starts", s.wait_ready(), s.output()):
        return

    async def crowd():
        started, latencies, errors = [], [], []
        held = []
        tasks = [asyncio.create_task(slow_client(s.port, i, 0.5, lasts, started)) for i in range(CROWD)]

        async def watch():
            await asyncio.sleep(read_timeout * 0.6)
            held.append(held_connections(s.proc.pid, s.port))

        normal = asyncio.create_task(normal_client(s.port, time.monotonic() + read_timeout + 4, latencies, errors))
        await watch()
        closes = await asyncio.gather(*tasks)
        await normal
        return closes, latencies, errors, held

    closes, latencies, errors, held = asyncio.run(crowd())
    refused = sum(1 for c in closes if c == "refused")
    times = sorted(c for c in closes if isinstance(c, float))
    never = sum(1 for c in closes if c is None)
    print(f"     crowd {CROWD} slow-header clients, a header line every 0.5 s, READ_TIMEOUT_SECONDS={read_timeout}: "
          f"closed by the server after {times[0] if times else 0:.1f}-{times[-1] if times else 0:.1f} s "
          f"(median {statistics.median(times) if times else 0:.1f} s), never closed {never}, refused {refused}; "
          f"connections held {held[0] if held else '?'}; /health meanwhile {len(latencies)} answers, "
          f"p50 {1000 * statistics.median(latencies) if latencies else 0:.1f} ms, "
          f"max {1000 * max(latencies) if latencies else 0:.1f} ms, errors {len(errors)}", flush=True)
    check("slow headers: every client of the crowd was connected", refused == 0, f"{refused} refused")
    # Per line, the time-out would never fire (a line comes every 0.5 s); for the whole header
    # it fires once, long before the clients stop on their own.
    check("slow headers: the read time-out covers the whole header (every client closed well before it gave up)",
          never == 0 and times and times[-1] < lasts - 10, f"never closed {never}, latest {times[-1] if times else None}")
    check("slow headers: /health is served meanwhile", latencies and not errors, f"errors {errors[:5]}")
    check("slow headers: the process survives the crowd", s.alive() and s.get() == 200, s.output())
    rc = s.stop()
    check("slow headers: SIGTERM exits with status 0", rc == 0, f"exit status {rc}\n{s.output()}")


def open_held(port, n, request=True):
    """n connections, each with one request answered (so the server counts it), kept open."""
    held = []
    for _ in range(n):
        c = socket.create_connection(("127.0.0.1", port), timeout=10)
        if request:
            c.sendall(b"GET /health HTTP/1.1\r\nHost: t\r\n\r\n")
            status, _, closed = read_answer(c)
            if status != 200 or closed:
                c.close()
                break
        held.append(c)
    return held


def connection_limit(tmp):
    s = Server("connection limit", tmp, MAX_CONNECTIONS=10)
    if not check("connection limit: server starts", s.wait_ready(), s.output()):
        return
    held = open_held(s.port, 10)
    check("connection limit: ten connections held", len(held) == 10, f"{len(held)} held")
    status, headers, closed = send_raw(s, b"GET /health HTTP/1.1\r\nHost: t\r\n\r\n", timeout=10)
    check("connection limit: the eleventh gets 503 and is closed", status == 503 and closed,
          f"status {status}, closed {closed}")
    held[0].sendall(b"GET /health HTTP/1.1\r\nHost: t\r\n\r\n")
    status, _, _ = read_answer(held[0])
    check("connection limit: a held connection is still served", status == 200, f"status {status}")
    held.pop().close()
    deadline = time.monotonic() + 10
    status = None
    while time.monotonic() < deadline and status != 200:
        status = s.get()
        time.sleep(0.05)
    check("connection limit: a closed connection frees its place", status == 200, f"status {status}")
    for c in held:
        c.close()
    rc = s.stop()
    check("connection limit: SIGTERM exits with status 0", rc == 0, f"exit status {rc}\n{s.output()}")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def type_checked_binary():
    with open(BIN, "rb") as f, mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) as m:
        return m.find(b"__ubsan_handle_dynamic_type_cache_miss") >= 0


def descriptor_limits(tmp):
    # The soft limit is raised to the hard one at start.
    s = Server("raised limit", tmp, files=(256, 4096))
    if check("descriptors: server starts with a low soft limit", s.wait_ready(), s.output()):
        with open(f"/proc/{s.proc.pid}/limits") as f:
            line = next((l for l in f if l.startswith("Max open files")), "")
        check("descriptors: the soft limit is raised to the hard one", line.split()[3:5] == ["4096", "4096"], line)
    s.stop()

    # Without MAX_CONNECTIONS the limit leaves room under the descriptor limit: the surplus
    # is refused instead of running the process out of descriptors.
    s = Server("derived limit", tmp, files=(160, 160))
    if check("descriptors: server starts with 160 descriptors", s.wait_ready(), s.output()):
        held = open_held(s.port, 200)
        status, _, closed = send_raw(s, b"GET /health HTTP/1.1\r\nHost: t\r\n\r\n", timeout=10)
        check("descriptors: by default the surplus gets 503 below the descriptor limit",
              0 < len(held) < 160 and status == 503 and closed, f"{len(held)} held, then status {status}")
        for c in held:
            c.close()
    s.stop()

    # A limit above what the descriptors allow: accept fails with EMFILE, and the loop waits.
    if type_checked_binary():
        # The undefined-behaviour sanitizer reads an object's type through a pipe of its own:
        # out of descriptors it cannot, and ends the process over any object it checks.
        print("     skip: out of descriptors (the sanitizer itself needs descriptors to check types)", flush=True)
        return
    s = Server("out of descriptors", tmp, files=(160, 160), MAX_CONNECTIONS=5000)
    if not check("descriptors: server starts with MAX_CONNECTIONS above its descriptors", s.wait_ready(), s.output()):
        return
    held = [socket.create_connection(("127.0.0.1", s.port), timeout=10) for _ in range(250)]
    time.sleep(1)
    before, t0 = cpu_seconds(s.proc.pid), time.monotonic()
    time.sleep(3)
    used = (cpu_seconds(s.proc.pid) - before) / (time.monotonic() - t0)
    print(f"     out of descriptors with 250 connections: the process used {100 * used:.0f}% of a core", flush=True)
    check("descriptors: out of descriptors, the accept loop waits instead of spinning", used < 0.5,
          f"{100 * used:.0f}% of a core")
    for c in held:
        c.close()
    deadline = time.monotonic() + 20
    status = None
    while time.monotonic() < deadline and status != 200:
        status = s.get(timeout=3)
    check("descriptors: served again once connections close", status == 200 and s.alive(), s.output())
    rc = s.stop()
    check("descriptors: SIGTERM exits with status 0", rc == 0, f"exit status {rc}\n{s.output()}")


def main():
    if not os.access(BIN, os.X_OK):
        print(f"FAIL - server binary not found: {BIN}")
        return 1
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < CROWD + 600:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, CROWD + 600), hard))
    only = set(sys.argv[1:])
    with tempfile.TemporaryDirectory(prefix="zorv-wire-") as tmp:
        try:
            for step in (malformed_requests, slow_header_crowd, connection_limit, descriptor_limits):
                if not only or step.__name__ in only:
                    step(tmp)
        finally:
            for s in servers:
                if s.alive():
                    s.proc.kill()
                    s.proc.wait()
    return summary()


if __name__ == "__main__":
    sys.exit(main())
