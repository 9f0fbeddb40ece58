#!/usr/bin/env python3
"""The benchmark suite: our server measured against limits taken in the same run.

    bench/suite.py            (or: make bench; BENCH_QUICK=1 for short runs)

Builds the release binary and the bench tools, then for each database (SQLite, PostgreSQL):
  1. starts the server on an empty database and times it until GET /health answers;
  2. seeds it through the db layer (build/bench_seed: tenants x 1000 equipment with a 250-hour
     plan, three years of work orders, the rows of the wide read mix), restarts it on the
     seeded data (start-up with the preventive reconciliation) and reads its idle memory;
  3. runs the limit probes: the saved list answers served as static files by the same server,
     /health against /api/admin/auth/me, the readings run in process (build/bench_reading), one
     password hash (build/bench_hash);
  4. runs the mixes with wrk (read, read-wide, write, write-keyed, login) and each list alone;
  5. growth: the mixes again on a fresh database of 4x and 16x the tenants.
Then one table per database: requests/s, p50, p99, errors, the limit probe and the ratio to it;
memory, start-up, seeding and commits; and the growth table.

Settings (environment): DBS="sqlite postgres", MIXES="read read-wide write write-keyed login",
GROWTH="1 4 16" (fleet sizes, in multiples of the seed), GROWTH_MIXES="read read-wide write write-keyed",
TENANTS=5, EQUIPMENT=1000 (per tenant), ORDERS=12 (work orders per equipment over three years),
DURATION=15, WARMUP=3, DRAIN=3, CONNECTIONS=64, THREADS=4, STEP=5,
BENCH_QUICK=1 (DURATION=5, WARMUP=1, DRAIN=1, GROWTH="1 4" unless set),
SEED=direct|http (http: the comparison kit's seed.py, slower), BASELINE=0 (1: also run the
comparison point, seeded over HTTP), BASELINE_CMD, BENCH_KIT (default ../shared/bench-baseline),
RESULTS_OUT=FILE (append the tables there), KEEP=1 (keep the temp folder), ZORV_BUILD_DIR=build.
Standard library only; every wait is bounded.
"""
import json
import os
import shlex
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
HERE = os.path.join(ROOT, "bench")


def setting(name, default):
    return os.environ.get(name, str(default))


QUICK = setting("BENCH_QUICK", "") == "1"
DBS = setting("DBS", "sqlite postgres").split()
MIXES = setting("MIXES", "read read-wide write write-keyed login").split()
GROWTH = [int(x) for x in setting("GROWTH", "1 4" if QUICK else "1 4 16").split()]
GROWTH_MIXES = setting("GROWTH_MIXES", "read read-wide write write-keyed").split()
TENANTS = int(setting("TENANTS", 5))
EQUIPMENT = int(setting("EQUIPMENT", 1000))
ORDERS = int(setting("ORDERS", 12))
READINGS = int(setting("READINGS", 3))
DURATION = int(setting("DURATION", 5 if QUICK else 15))
WARMUP = int(setting("WARMUP", 1 if QUICK else 3))
DRAIN = int(setting("DRAIN", 1 if QUICK else 3))
CONNECTIONS = int(setting("CONNECTIONS", 64))
THREADS = int(setting("THREADS", 4))
STEP = setting("STEP", 5)
KIT = os.path.abspath(setting("BENCH_KIT", os.path.join(ROOT, "..", "shared", "bench-baseline")))
BASELINE = setting("BASELINE", 0) != "0"
SEED = setting("SEED", "direct")
BASELINE_CMD = setting("BASELINE_CMD", os.path.join(KIT, "baseline", "serve.sh") + " --workers 4")
BUILD = os.path.join(ROOT, setting("ZORV_BUILD_DIR", "build"))
PY = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
ADMIN_PASSWORD = "Bench#Admin2024"
KEEP = setting("KEEP", "") == "1"

MIX_SCRIPTS = {  # mix -> (wrk script, arguments after the state folder)
    "read": (os.path.join(HERE, "lists.lua"), []),
    "fleet": (os.path.join(HERE, "lists.lua"), ["fleet"]),
    "workorders": (os.path.join(HERE, "lists.lua"), ["workorders"]),
    "read-wide": (os.path.join(HERE, "wide.lua"), []),
    "write": (os.path.join(HERE, "readings_mix.lua"), [str(THREADS), STEP, "0"]),
    "write-keyed": (os.path.join(HERE, "readings_mix.lua"), [str(THREADS), STEP, "1"]),
    "login": (os.path.join(HERE, "login.lua"), []),
}
# The comparison point's own login script (its seed writes users in its own format).
KIT_LOGIN = (os.path.join(KIT, "load", "login.lua"), [])
# Probes run on the same server: wrk script and its arguments (no state folder).
STATIC_FLEET, STATIC_WORKORDERS = "/static/bench/fleet.json", "/static/bench/workorders.json"
PROBE_SCRIPTS = {
    "health": (os.path.join(HERE, "static.lua"), ["/health"]),
    "static-read": (os.path.join(HERE, "static.lua"), [STATIC_FLEET, STATIC_WORKORDERS]),
    "static-fleet": (os.path.join(HERE, "static.lua"), [STATIC_FLEET]),
    "static-workorders": (os.path.join(HERE, "static.lua"), [STATIC_WORKORDERS]),
}


def log(msg):
    print(f"[{time.strftime('%H:%M:%S')}] {msg}", file=sys.stderr, flush=True)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def children_map():
    kids = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as fh:
                ppid = int(fh.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        kids.setdefault(ppid, []).append(int(name))
    return kids


def tree(pid):
    kids, out, todo = children_map(), [], [pid]
    while todo and len(out) < 1000:
        p = todo.pop()
        out.append(p)
        todo.extend(kids.get(p, []))
    return out


def memory_kib(pids, field):
    total = 0
    for p in pids:
        try:
            with open(f"/proc/{p}/status") as fh:
                for line in fh:
                    if line.startswith(field + ":"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


class Server:
    def __init__(self, label, cmd, cwd, url, work, ours, extra_env=None):
        self.label, self.cmd, self.cwd, self.url, self.work, self.ours = label, cmd, cwd, url, work, ours
        self.extra_env = extra_env or {}
        self.port = free_port()
        self.base = f"http://127.0.0.1:{self.port}"
        self.proc = None
        self.stats_file = os.path.join(work, f"{label}.stats.json")
        self.starts = 0

    def start(self, limit=90):
        """Starts the server; answers milliseconds until GET /health answered 200."""
        env = dict(os.environ, PORT=str(self.port), DATABASE_URL=self.url, ADMIN_INITIAL_PASSWORD=ADMIN_PASSWORD,
                   **self.extra_env)
        if self.ours:
            env["ZORV_STATS_FILE"] = self.stats_file
        self.starts += 1
        out = open(os.path.join(self.work, f"{self.label}.server{self.starts}.log"), "wb")
        t0 = time.monotonic()
        self.proc = subprocess.Popen(["bash", "-c", "exec " + self.cmd], cwd=self.cwd, env=env, stdout=out,
                                     stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, start_new_session=True)
        while time.monotonic() - t0 < limit:
            if self.proc.poll() is not None:
                raise SystemExit(f"bench: {self.label} exited early, see {out.name}")
            try:
                with urllib.request.urlopen(self.base + "/health", timeout=2) as r:
                    if r.status == 200:
                        return (time.monotonic() - t0) * 1000
            except OSError:
                pass
            time.sleep(0.005)
        raise SystemExit(f"bench: {self.label} did not answer /health")

    def cpu_seconds(self):
        """User plus system CPU time of the server's processes so far."""
        total = 0
        for p in tree(self.proc.pid):
            try:
                with open(f"/proc/{p}/stat") as fh:
                    f = fh.read().rsplit(")", 1)[1].split()
                total += int(f[11]) + int(f[12])
            except (OSError, IndexError, ValueError):
                pass
        return total / os.sysconf("SC_CLK_TCK")

    def runqueue_seconds(self):
        """Time the server's threads spent runnable but waiting for a CPU, summed over them."""
        total = 0
        for p in tree(self.proc.pid):
            try:
                for t in os.listdir(f"/proc/{p}/task"):
                    with open(f"/proc/{p}/task/{t}/schedstat") as fh:
                        total += int(fh.read().split()[1])
            except (OSError, IndexError, ValueError):
                pass
        return total / 1e9

    def memory_mib(self, field):
        return memory_kib(tree(self.proc.pid), field) / 1024

    def write_commits(self):
        """Data-changing commits so far (our server only; it writes the file on SIGUSR1)."""
        if not self.ours:
            return None
        try:
            os.remove(self.stats_file)
        except OSError:
            pass
        self.proc.send_signal(signal.SIGUSR1)
        for _ in range(200):
            try:
                with open(self.stats_file) as fh:
                    return json.load(fh)["write_commits"]
            except (OSError, ValueError, KeyError):
                time.sleep(0.01)
        return None

    def stop(self):
        if not self.proc:
            return
        pids = tree(self.proc.pid)
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(15)
        except subprocess.TimeoutExpired:
            pass
        for p in pids:
            try:
                os.kill(p, signal.SIGKILL)
            except OSError:
                pass
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            pass
        self.proc = None

    def log_text(self):
        with open(os.path.join(self.work, f"{self.label}.server{self.starts}.log"), errors="replace") as fh:
            return fh.read()


def wrk(server, script, args, seconds, out):
    """One wrk run; answers its RESULT line as a dict, with the server's CPU use (cores)."""
    cmd = ["wrk", f"-t{THREADS}", f"-c{CONNECTIONS}", f"-d{seconds}s", "--timeout", "10s", "-s", script, server.base,
           "--"] + args
    cpu0, wait0, t0 = server.cpu_seconds(), server.runqueue_seconds(), time.monotonic()
    with open(out, "a") as fh:
        subprocess.run(cmd, stdout=fh, stderr=subprocess.STDOUT, timeout=seconds + 120)
    took = max(0.001, time.monotonic() - t0)
    cores = (server.cpu_seconds() - cpu0) / took
    starved = (server.runqueue_seconds() - wait0) / took
    time.sleep(DRAIN)
    with open(out) as fh:
        lines = [ln for ln in fh if ln.startswith("RESULT")]
    if not lines:
        return None
    fields = dict(kv.split("=", 1) for kv in lines[-1].split()[1:])
    errors = sum(int(fields[k]) for k in ("non2xx", "connect_err", "read_err", "write_err", "timeouts"))
    return {"rps": float(fields["rps"]), "p50": float(fields["p50_ms"]), "p99": float(fields["p99_ms"]),
            "errors": errors, "requests": int(fields["requests"]), "cores": cores, "starved": starved}


def measured(server, name, script, args, out, refresh=None):
    """Warm-up, then the measured run (refresh() before each when given: the write mixes)."""
    if refresh:
        refresh()
    if WARMUP > 0:
        wrk(server, script, args, WARMUP, out)
        if refresh:
            refresh()
    before = server.write_commits()
    log(f"{server.label}: {name} {DURATION}s, {CONNECTIONS} connections, {THREADS} threads")
    res = wrk(server, script, args, DURATION, out)
    after = server.write_commits()
    if res and before is not None and after is not None and res["requests"]:
        res["commits_per_request"] = (after - before) / res["requests"]
    log(f"{server.label}: {name}: {res}")
    return res


def kit_seed(server, state, refresh=False):
    """The comparison kit's seeding over HTTP (kept for the comparison point)."""
    args = [PY, os.path.join(KIT, "load", "seed.py"), "--url", server.base, "--out", state]
    if refresh:
        args.append("--refresh")
    else:
        args += ["--tenants", str(TENANTS), "--equipment", str(EQUIPMENT), "--readings", str(READINGS),
                 "--workers", "8", "--max-seconds", "2400"]
    with open(os.path.join(server.work, f"{server.label}.seed.log"), "a") as fh:
        subprocess.run(args, stdout=fh, stderr=subprocess.STDOUT, timeout=2500, check=True)


def tool(name, *args, timeout=3600, log_to=None):
    """Runs build/NAME; answers its key=value output as a dict."""
    out = subprocess.run([os.path.join(BUILD, name)] + [str(a) for a in args], capture_output=True, text=True,
                         timeout=timeout)
    if log_to:
        with open(log_to, "a") as fh:
            fh.write(out.stdout + out.stderr)
    if out.returncode != 0:
        raise SystemExit(f"bench: {name} failed: {out.stderr.strip()[-400:]}")
    fields = {}
    for kv in out.stdout.split():
        if "=" in kv:
            k, v = kv.split("=", 1)
            try:
                fields[k] = float(v)
            except ValueError:
                fields[k] = v
    return fields


def direct_seed(url, state, tenants, work, label):
    log(f"{label}: seeding {tenants} x {EQUIPMENT} equipment, {ORDERS} work orders each, through the db layer")
    t0 = time.monotonic()
    tool("bench_seed", url, state, tenants, EQUIPMENT, ORDERS, log_to=os.path.join(work, f"{label}.seed.log"))
    with open(os.path.join(state, "seed.json")) as fh:
        seeded = json.load(fh)
    seeded["seconds"] = time.monotonic() - t0
    return seeded


def save_lists(server, state, static_dir):
    """The exact answers of the two list routes, saved as the static twins of the transfer probe."""
    with open(os.path.join(state, "tokens.txt")) as fh:
        token = fh.readline().strip()
    os.makedirs(static_dir, exist_ok=True)
    sizes = {}
    for path, name in (("/api/maintenance/equipment/list", "fleet.json"),
                       ("/api/maintenance/api/work-orders?limit=100", "workorders.json")):
        req = urllib.request.Request(server.base + path, headers={"Authorization": "Bearer " + token,
                                                                  "Accept": "application/json"})
        with urllib.request.urlopen(req, timeout=60) as r:
            body = r.read()
        with open(os.path.join(static_dir, name), "wb") as fh:
            fh.write(body)
        sizes[name] = len(body)
    return sizes


def resource_dir(work):
    """Templates of the source tree and a static folder of its own holding the saved answers."""
    res = os.path.join(work, "resources")
    os.makedirs(os.path.join(res, "static", "bench"), exist_ok=True)
    if not os.path.exists(os.path.join(res, "templates")):
        os.symlink(os.path.join(ROOT, "templates"), os.path.join(res, "templates"))
    return res


def pool_connections():
    """Connections the server's PostgreSQL pool holds at most (pool size plus overflow)."""
    return int(setting("DB_POOL_SIZE", 10)) + int(setting("DB_POOL_MAX_OVERFLOW", 20))


def run_ours(db, url, work, size, full):
    """Our server on one fresh database of `size` times the seed; probes and every mix when
    `full`, the growth mixes otherwise."""
    label = f"ours-{db}-{size}x"
    res = resource_dir(work)
    r = {"label": label, "mixes": {}, "probes": {}, "size": size}
    srv = Server(label, shlex.quote(os.path.join(BUILD, "zorv-pcm")), ROOT, url, work, True,
                 {"ZORV_RESOURCE_DIR": res})
    state = os.path.join(work, label + ".state")
    os.makedirs(state, exist_ok=True)
    try:
        log(f"{label}: starting on an empty database")
        r["start_empty_ms"] = srv.start()
        time.sleep(1)
        r["rss_empty_mib"] = srv.memory_mib("VmRSS")
        if SEED == "http":
            log(f"{label}: seeding over HTTP with the comparison kit")
            t0 = time.monotonic()
            kit_seed(srv, state)
            with open(os.path.join(state, "seed.json")) as fh:
                r["seed"] = json.load(fh)
            r["seed"]["seconds"] = time.monotonic() - t0
            srv.stop()
        else:
            srv.stop()
            r["seed"] = direct_seed(url, state, TENANTS * size, work, label)
        if url.startswith("postgresql"):
            psql(url, "ANALYZE")
        log(f"{label}: restarting on the seeded data")
        r["start_seeded_ms"] = srv.start(limit=1200)
        r["reconciliation"] = reconciliation_line(srv.log_text())
        time.sleep(2)
        r["rss_idle_mib"] = srv.memory_mib("VmRSS")

        def refresh():
            if SEED == "http":
                kit_seed(srv, state, refresh=True)
            else:
                tool("bench_seed", url, state, "--refresh")

        def out(name):
            return os.path.join(work, f"{label}.{name}.wrk.log")

        if full:
            r["list_bytes"] = save_lists(srv, state, os.path.join(res, "static", "bench"))
            for name in ("health", "static-read", "static-fleet", "static-workorders"):
                script, args = PROBE_SCRIPTS[name]
                r["probes"][name] = measured(srv, name, script, args, out(name))
            with open(os.path.join(state, "tokens.txt")) as fh:
                token = fh.readline().strip()
            r["probes"]["me"] = measured(srv, "me", os.path.join(HERE, "auth.lua"), [token], out("me"))
            for name in ("fleet", "workorders"):
                script, args = MIX_SCRIPTS[name]
                r["mixes"][name] = measured(srv, name, script, [state] + args, out(name))
            threads = 1 if db == "sqlite" else pool_connections()
            log(f"{label}: readings in process, {threads} thread(s)")
            r["probes"]["readings"] = tool("bench_reading", url, DURATION, threads, STEP)
            r["probes"]["readings"]["threads"] = threads
        for mix in (MIXES if full else GROWTH_MIXES):
            script, args = MIX_SCRIPTS[mix]
            r["mixes"][mix] = measured(srv, mix, script, [state] + args, out(mix),
                                       refresh if mix.startswith("write") else None)
            if mix == "read":
                r["rss_peak_read_mib"] = srv.memory_mib("VmHWM")
        r["rss_peak_mib"] = srv.memory_mib("VmHWM")
        r["processes"] = len(tree(srv.proc.pid))
    finally:
        srv.stop()
    return r


def run_theirs(db, url, work):
    """The comparison point, seeded over HTTP by its kit, on the mixes it implements."""
    label = f"theirs-{db}"
    r = {"label": label, "mixes": {}}
    srv = Server(label, BASELINE_CMD, os.path.join(KIT, "baseline"), url, work, False)
    state = os.path.join(work, label + ".state")
    os.makedirs(state, exist_ok=True)
    try:
        r["start_empty_ms"] = srv.start()
        kit_seed(srv, state)
        if url.startswith("postgresql"):
            psql(url, "ANALYZE")
        srv.stop()
        r["start_seeded_ms"] = srv.start(limit=1200)
        for mix in MIXES:
            if mix == "read-wide":
                continue
            script, args = KIT_LOGIN if mix == "login" else MIX_SCRIPTS[mix]
            r["mixes"][mix] = measured(srv, mix, script, [state] + args, os.path.join(work, f"{label}.{mix}.wrk.log"),
                                       (lambda: kit_seed(srv, state, refresh=True)) if mix.startswith("write") else None)
    finally:
        srv.stop()
    return r


def reconciliation_line(text):
    for line in text.splitlines():
        if "Reconciliação preventiva inicial" in line:
            return line.strip()
    return ""


def commit_rate(url):
    try:
        return tool("bench_commit", url, 3, timeout=60).get("commits_per_second")
    except SystemExit as e:
        log(str(e))
        return None


def psql(admin_url, *sql):
    args = ["psql", admin_url, "-v", "ON_ERROR_STOP=1", "-qAt"]
    for q in sql:
        args += ["-c", q]
    return subprocess.run(args, capture_output=True, text=True, timeout=600, check=True).stdout


def fmt(v, form="{:,.0f}"):
    return "n/a" if v is None else form.format(v)


def g(m, k, form="{:,.1f}"):
    """Field k of one mix's result, or n/a when the mix did not run."""
    return fmt(m.get(k), form) if m else "n/a"


def pct(a, b):
    return "n/a" if not a or not b else f"{a / b:.0%}"


def errors_of(m):
    return f"{m['errors']}/{m['requests']}" if m else "n/a"


def tables(db, ours, theirs, raw_commits, hashing, growth):
    name = {"sqlite": "SQLite", "postgres": "PostgreSQL"}[db]
    p = ours["probes"]
    readings = p.get("readings") or {}
    reading_limit = readings.get("readings_per_second")
    reading_label = (f"readings in process, {readings.get('threads', 1)} connection(s)" if readings else "n/a")
    hash_limit = hashing.get("logins_per_second_limit") if hashing else None
    hash_label = (f"{int(hashing['cores'])} cores ÷ {hashing['hash_ms']:.1f} ms per hash" if hashing else "n/a")
    lb = ours.get("list_bytes", {})
    limits = {  # row -> (result, limit label, limit req/s)
        "read": ("static twins of both lists in turn", (p.get("static-read") or {}).get("rps")),
        "fleet": (f"static twin ({fmt(lb.get('fleet.json'))} bytes)", (p.get("static-fleet") or {}).get("rps")),
        "workorders": (f"static twin ({fmt(lb.get('workorders.json'))} bytes)", (p.get("static-workorders") or {}).get("rps")),
        "write": (reading_label, reading_limit),
        "write-keyed": (reading_label, reading_limit),
        "login": (hash_label, hash_limit),
    }
    lines = [f"### {name}", "",
             "| mix | req/s | p50 ms | p99 ms | errors/requests | server cores | threads waiting for a CPU | limit probe "
             "| limit req/s | ratio |",
             "|---|---:|---:|---:|---:|---:|---:|---|---:|---:|"]
    rows = [(m, ours["mixes"].get(m)) for m in ["read", "fleet", "workorders"] + [m for m in MIXES if m != "read"]]
    rows.append(("auth/me", p.get("me")))
    limits["auth/me"] = ("GET /health", (p.get("health") or {}).get("rps"))
    for mix, m in rows:
        label, limit = limits.get(mix, ("none", None))
        lines.append(f"| {mix} | {g(m, 'rps')} | {g(m, 'p50', '{:.2f}')} | {g(m, 'p99', '{:.2f}')} | {errors_of(m)} "
                     f"| {g(m, 'cores', '{:.1f}')} | {g(m, 'starved', '{:.1f}')} | {label} | {fmt(limit)} "
                     f"| {pct(m and m['rps'], limit)} |")
    for probe in ("health", "static-read", "static-fleet", "static-workorders"):
        m = p.get(probe)
        lines.append(f"| probe: {probe} | {g(m, 'rps')} | {g(m, 'p50', '{:.2f}')} | {g(m, 'p99', '{:.2f}')} | {errors_of(m)} "
                     f"| {g(m, 'cores', '{:.1f}')} | {g(m, 'starved', '{:.1f}')} | | | |")
    if theirs:
        lines += ["", "| mix | comparison point req/s | ours/theirs | its p99 ms |", "|---|---:|---:|---:|"]
        for mix, m in theirs["mixes"].items():
            a = ours["mixes"].get(mix)
            lines.append(f"| {mix} | {g(m, 'rps')} | {pct(a and a['rps'], m and m['rps'])} | {g(m, 'p99', '{:.2f}')} |")
    seeded = ours.get("seed", {})
    lines += ["", "| | |", "|---|---:|",
              f"| start-up on an empty database (ms, until /health answers) | {fmt(ours.get('start_empty_ms'))} |",
              f"| start-up on the seeded data, reconciliation included (ms) | {fmt(ours.get('start_seeded_ms'))} |",
              f"| resident memory after start, empty database (MiB) | {fmt(ours.get('rss_empty_mib'), '{:.1f}')} |",
              f"| resident memory idle on the seeded data (MiB) | {fmt(ours.get('rss_idle_mib'), '{:.1f}')} |",
              f"| peak resident memory through the read mix (MiB) | {fmt(ours.get('rss_peak_read_mib'), '{:.1f}')} |",
              f"| peak resident memory through all mixes (MiB) | {fmt(ours.get('rss_peak_mib'), '{:.1f}')} |",
              f"| seed: equipment, work orders (closed) | {fmt(seeded.get('equipment'))}, "
              f"{fmt(seeded.get('work_orders'))} ({fmt(seeded.get('closed'))}) |",
              f"| seeding time ({SEED}, s) | {fmt(seeded.get('seconds'), '{:.1f}')} |",
              f"| server processes | {ours.get('processes', 'n/a')} |"]
    if ours.get("reconciliation"):
        lines += ["", f"Start-up on the seeded data printed: `{ours['reconciliation']}`"]
    lines += ["", f"Raw single-row commit rate on this disk (`bench_commit`, one connection): {fmt(raw_commits)} commits/s."]
    for mix in ("write", "write-keyed"):
        m = ours["mixes"].get(mix)
        if m and m.get("commits_per_request") is not None:
            lines.append(f"{mix}: {m['commits_per_request']:.2f} data-changing commits per request.")
    if growth:
        lines += ["", f"#### Growth ({name})", "",
                  "| fleet | equipment | work orders | seeding (s) | start-up on the seeded data (ms) | idle memory (MiB) "
                  "| peak memory (MiB) |", "|---:|---:|---:|---:|---:|---:|---:|"]
        for run in growth:
            sd = run.get("seed", {})
            lines.append(f"| {run['size']}× | {fmt(sd.get('equipment'))} | {fmt(sd.get('work_orders'))} "
                         f"| {fmt(sd.get('seconds'), '{:.1f}')} | {fmt(run.get('start_seeded_ms'))} "
                         f"| {fmt(run.get('rss_idle_mib'), '{:.1f}')} | {fmt(run.get('rss_peak_mib'), '{:.1f}')} |")
        lines += ["", "| mix | fleet | equipment | work orders | req/s | p50 ms | p99 ms | errors/requests | server cores "
                  "| threads waiting for a CPU |",
                  "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|"]
        for mix in GROWTH_MIXES:
            for run in growth:
                m = run["mixes"].get(mix)
                sd = run.get("seed", {})
                lines.append(f"| {mix} | {run['size']}× | {fmt(sd.get('equipment'))} | {fmt(sd.get('work_orders'))} "
                             f"| {g(m, 'rps')} | {g(m, 'p50', '{:.2f}')} | {g(m, 'p99', '{:.2f}')} | {errors_of(m)} "
                             f"| {g(m, 'cores', '{:.1f}')} | {g(m, 'starved', '{:.1f}')} |")
    return "\n".join(lines)


def main():
    for t in ("wrk", "cmake", "ninja"):
        if subprocess.run(["which", t], capture_output=True).returncode != 0:
            raise SystemExit(f"bench: missing {t} (run make install)")
    if (BASELINE or SEED == "http") and not os.path.exists(os.path.join(KIT, "load", "seed.py")):
        raise SystemExit(f"bench: the comparison kit is not at {KIT} (set BENCH_KIT)")
    work = tempfile.mkdtemp(prefix="zorv-suite.")
    log(f"bench: building release into {BUILD} (log {work}/build.log)")
    with open(os.path.join(work, "build.log"), "w") as fh:
        subprocess.run(["cmake", "-S", ROOT, "-B", BUILD, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release"], stdout=fh,
                       stderr=subprocess.STDOUT, check=True)
        subprocess.run(["ninja", "-C", BUILD, "-j", setting("JOBS", os.cpu_count()), "zorv-pcm", "bench_commit",
                        "bench_seed", "bench_reading", "bench_hash"], stdout=fh, stderr=subprocess.STDOUT, check=True)
    report = [f"## Run of {time.strftime('%Y-%m-%dT%H:%M:%SZ', time.gmtime())}", "",
              f"{os.cpu_count()} cores, load average {os.getloadavg()[0]:.1f} at the start; seed {TENANTS} tenants × "
              f"{EQUIPMENT} equipment, {ORDERS} work orders each over three years ({SEED}); "
              f"wrk -t{THREADS} -c{CONNECTIONS}, {DURATION} s per run after {WARMUP} s warm-up; growth {GROWTH}. "
              f"Comparison point: {'`' + BASELINE_CMD + '`' if BASELINE else 'not run'}.", ""]
    hashing = tool("bench_hash", 20, timeout=120)
    log(f"hash: {hashing}")
    pg_dir = None
    try:
        for db in DBS:
            def fresh(tag):
                if db == "sqlite":
                    folder = os.path.join(work, "sqlite")
                    os.makedirs(folder, exist_ok=True)
                    return f"sqlite:///{folder}/{tag}.db"
                psql(pg_admin, f"DROP DATABASE IF EXISTS zorv_bench_{tag}", f"CREATE DATABASE zorv_bench_{tag}")
                return f"{pg_admin.rsplit('/', 1)[0]}/zorv_bench_{tag}"

            if db == "postgres":
                pg_dir = tempfile.mkdtemp(prefix="zorv-suite-pg.")
                os.chmod(pg_dir, 0o755)
                pg_admin = subprocess.run([os.path.join(ROOT, "scripts", "pg-cluster.sh"), "start", pg_dir, str(free_port())],
                                          capture_output=True, text=True, check=True).stdout.strip().splitlines()[-1]
            elif db != "sqlite":
                raise SystemExit(f"bench: unknown database {db}")
            raw = commit_rate(fresh("commit"))
            log(f"{db}: raw commit rate {fmt(raw)}/s")
            ours = run_ours(db, fresh("ours"), work, GROWTH[0] if GROWTH else 1, True)
            growth = [ours]
            for size in GROWTH[1:]:
                try:
                    growth.append(run_ours(db, fresh(f"ours{size}"), work, size, False))
                except (SystemExit, subprocess.SubprocessError, OSError) as e:
                    log(f"{db} {size}x: {e}")
            theirs = None
            if BASELINE:
                try:
                    theirs = run_theirs(db, fresh("theirs"), work)
                except (SystemExit, subprocess.SubprocessError, OSError) as e:
                    log(f"theirs-{db}: {e}; its column stays empty")
            report += [tables(db, ours, theirs, raw, hashing, growth if len(GROWTH) > 1 else None), ""]
            if pg_dir:
                subprocess.run([os.path.join(ROOT, "scripts", "pg-cluster.sh"), "stop", pg_dir], capture_output=True)
                pg_dir = None
    finally:
        if pg_dir:
            subprocess.run([os.path.join(ROOT, "scripts", "pg-cluster.sh"), "stop", pg_dir], capture_output=True)
        if KEEP:
            log(f"bench: kept {work}")
        else:
            subprocess.run(["rm", "-rf", work])
    text = "\n".join(report)
    print(text)
    if setting("RESULTS_OUT", ""):
        with open(setting("RESULTS_OUT", ""), "a") as fh:
            fh.write("\n" + text + "\n")


if __name__ == "__main__":
    main()
