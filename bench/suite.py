#!/usr/bin/env python3
"""The benchmark suite: our server and the comparison point, side by side in one run.

    bench/suite.py            (or: make bench)

Builds the release binary, measures the raw single-row commit rate of each database, then for
each database (SQLite, PostgreSQL) and each server (ours, then the comparison point):
  1. starts it on an empty database and times it until GET /health answers;
  2. seeds it over HTTP with the comparison kit's seed.py (tenants, equipment with a 250-hour
     plan, readings that cross milestones, half of the work orders closed);
  3. restarts it on the seeded data (start-up time with the preventive reconciliation) and
     reads its idle memory;
  4. runs the mixes with wrk: read (equipment list and work-order list, limit 100), write
     (hour-meter readings, each wrk thread owning its own equipment), write-keyed (the same
     with a fresh X-Idempotency-Key per request) and login;
  5. reads its peak memory after the read mix and at the end, and stops it.
Then one table per database with requests/s, p50, p99, errors and the ratio ours/theirs, and
one of memory, start-up and commits.

Settings (environment): DBS="sqlite postgres", MIXES="read write write-keyed login",
TENANTS=5, EQUIPMENT=1000 (per tenant), READINGS=3, DURATION=15, WARMUP=3, DRAIN=3,
CONNECTIONS=64, THREADS=4, STEP=5, BASELINE=1 (0: our server only),
BASELINE_CMD (default: the kit's "baseline/serve.sh --workers 4"),
BENCH_KIT (default ../shared/bench-baseline), RESULTS_OUT=FILE (append the tables there),
KEEP=1 (keep the temp folder: server, seed and wrk output), ZORV_BUILD_DIR=build.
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


DBS = setting("DBS", "sqlite postgres").split()
MIXES = setting("MIXES", "read write write-keyed login").split()
TENANTS = int(setting("TENANTS", 5))
EQUIPMENT = int(setting("EQUIPMENT", 1000))
READINGS = int(setting("READINGS", 3))
DURATION = int(setting("DURATION", 15))
WARMUP = int(setting("WARMUP", 3))
DRAIN = int(setting("DRAIN", 3))
CONNECTIONS = int(setting("CONNECTIONS", 64))
THREADS = int(setting("THREADS", 4))
STEP = setting("STEP", 5)
KIT = os.path.abspath(setting("BENCH_KIT", os.path.join(ROOT, "..", "shared", "bench-baseline")))
BASELINE = setting("BASELINE", 1) != "0"
BASELINE_CMD = setting("BASELINE_CMD", os.path.join(KIT, "baseline", "serve.sh") + " --workers 4")
BUILD = os.path.join(ROOT, setting("ZORV_BUILD_DIR", "build"))
PY = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
ADMIN_PASSWORD = "Bench#Admin2024"
KEEP = setting("KEEP", "") == "1"

MIX_SCRIPTS = {  # mix -> (wrk script, arguments after the state folder)
    "read": (os.path.join(HERE, "lists.lua"), []),
    "equipment": (os.path.join(KIT, "load", "read.lua"), ["equipment"]),
    "workorders": (os.path.join(KIT, "load", "read.lua"), ["workorders"]),
    "write": (os.path.join(HERE, "readings_mix.lua"), [str(THREADS), STEP, "0"]),
    "write-keyed": (os.path.join(HERE, "readings_mix.lua"), [str(THREADS), STEP, "1"]),
    "login": (os.path.join(KIT, "load", "login.lua"), []),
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
    def __init__(self, label, cmd, cwd, url, work, ours):
        self.label, self.cmd, self.cwd, self.url, self.work, self.ours = label, cmd, cwd, url, work, ours
        self.port = free_port()
        self.base = f"http://127.0.0.1:{self.port}"
        self.proc = None
        self.stats_file = os.path.join(work, f"{label}.stats.json")
        self.starts = 0

    def start(self, limit=90):
        """Starts the server; answers milliseconds until GET /health answered 200."""
        env = dict(os.environ, PORT=str(self.port), DATABASE_URL=self.url, ADMIN_INITIAL_PASSWORD=ADMIN_PASSWORD)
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


def wrk(server, mix, state, seconds, out):
    script, extra = MIX_SCRIPTS[mix]
    cmd = ["wrk", f"-t{THREADS}", f"-c{CONNECTIONS}", f"-d{seconds}s", "--timeout", "10s", "-s", script, server.base,
           "--", state] + extra
    with open(out, "a") as fh:
        subprocess.run(cmd, stdout=fh, stderr=subprocess.STDOUT, timeout=seconds + 120)
    time.sleep(DRAIN)
    with open(out) as fh:
        lines = [ln for ln in fh if ln.startswith("RESULT")]
    if not lines:
        return None
    fields = dict(kv.split("=", 1) for kv in lines[-1].split()[1:])
    errors = sum(int(fields[k]) for k in ("non2xx", "connect_err", "read_err", "write_err", "timeouts"))
    return {"rps": float(fields["rps"]), "p50": float(fields["p50_ms"]), "p99": float(fields["p99_ms"]),
            "errors": errors, "requests": int(fields["requests"])}


def seed(server, state, refresh=False):
    args = [PY, os.path.join(KIT, "load", "seed.py"), "--url", server.base, "--out", state]
    if refresh:
        args.append("--refresh")
    else:
        args += ["--tenants", str(TENANTS), "--equipment", str(EQUIPMENT), "--readings", str(READINGS),
                 "--workers", "8", "--max-seconds", "2400"]
    with open(os.path.join(server.work, f"{server.label}.seed.log"), "a") as fh:
        subprocess.run(args, stdout=fh, stderr=subprocess.STDOUT, timeout=2500, check=True)


def reconciliation_line(text):
    for line in text.splitlines():
        if "Reconciliação preventiva inicial" in line:
            return line.strip()
    return ""


def run_server(label, cmd, cwd, url, work, ours):
    r = {"label": label, "mixes": {}}
    srv = Server(label, cmd, cwd, url, work, ours)
    state = os.path.join(work, label + ".state")
    os.makedirs(state, exist_ok=True)
    try:
        log(f"{label}: starting on an empty database: {cmd}")
        r["start_empty_ms"] = srv.start()
        time.sleep(1)
        r["rss_empty_mib"] = srv.memory_mib("VmRSS")
        log(f"{label}: seeding {TENANTS} x {EQUIPMENT} equipment, {READINGS} readings each")
        t0 = time.monotonic()
        seed(srv, state)
        r["seed_s"] = time.monotonic() - t0
        with open(os.path.join(state, "seed.json")) as fh:
            r["seed"] = json.load(fh)
        if url.startswith("postgresql"):
            # Fresh planner statistics for both servers alike, as autovacuum would give a
            # database that did not just receive its whole content in a minute.
            psql(url, "ANALYZE")
        srv.stop()
        log(f"{label}: restarting on the seeded data")
        # A start-up reconciliation that visits every equipment can take minutes.
        r["start_seeded_ms"] = srv.start(limit=1200)
        r["reconciliation"] = reconciliation_line(srv.log_text()) if ours else ""
        time.sleep(2)
        r["rss_idle_mib"] = srv.memory_mib("VmRSS")
        for mix in MIXES:
            out = os.path.join(work, f"{label}.{mix}.wrk.log")
            if mix.startswith("write"):
                seed(srv, state, refresh=True)
            if WARMUP > 0:
                wrk(srv, mix, state, WARMUP, out)
                if mix.startswith("write"):
                    seed(srv, state, refresh=True)
            before = srv.write_commits()
            log(f"{label}: {mix} {DURATION}s, {CONNECTIONS} connections, {THREADS} threads")
            res = wrk(srv, mix, state, DURATION, out)
            after = srv.write_commits()
            if res and before is not None and after is not None and res["requests"]:
                res["commits_per_request"] = (after - before) / res["requests"]
            log(f"{label}: {mix}: {res}")
            r["mixes"][mix] = res
            if mix == "read":
                r["rss_peak_read_mib"] = srv.memory_mib("VmHWM")
        r["rss_peak_mib"] = srv.memory_mib("VmHWM")
        r["processes"] = len(tree(srv.proc.pid))
    finally:
        srv.stop()
    return r


def commit_rate(url):
    out = subprocess.run([os.path.join(BUILD, "bench_commit"), url, "3"], capture_output=True, text=True, timeout=60)
    for kv in out.stdout.split():
        if kv.startswith("commits_per_second="):
            return float(kv.split("=")[1])
    log(f"bench_commit failed: {out.stderr.strip()}")
    return None


def psql(admin_url, *sql):
    args = ["psql", admin_url, "-v", "ON_ERROR_STOP=1", "-qAt"]
    for s in sql:
        args += ["-c", s]
    return subprocess.run(args, capture_output=True, text=True, timeout=60, check=True).stdout


def fmt(v, form="{:,.0f}"):
    return "n/a" if v is None else form.format(v)


def g(m, k, form="{:,.1f}"):
    """Field k of one mix's result, or n/a when the mix did not run."""
    return fmt(m[k], form) if m else "n/a"


def ratio(a, b):
    return "n/a" if not a or not b else f"{a / b:.1f}×"


def tables(db, ours, theirs, raw_commits):
    name = {"sqlite": "SQLite", "postgres": "PostgreSQL"}[db]
    lines = [f"### {name}", "",
             "| mix | ours req/s | theirs req/s | ours/theirs | ours p50 ms | ours p99 ms | theirs p50 ms | theirs p99 ms "
             "| ours errors/requests | theirs errors/requests |",
             "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|"]
    for mix in MIXES:
        a = ours["mixes"].get(mix)
        b = theirs["mixes"].get(mix) if theirs else None
        lines.append(f"| {mix} | {g(a, 'rps')} | {g(b, 'rps')} | {ratio(a and a['rps'], b and b['rps'])} "
                     f"| {g(a, 'p50', '{:.2f}')} | {g(a, 'p99', '{:.2f}')} | {g(b, 'p50', '{:.2f}')} | {g(b, 'p99', '{:.2f}')} "
                     f"| {(str(a['errors']) + '/' + str(a['requests'])) if a else 'n/a'} "
                     f"| {(str(b['errors']) + '/' + str(b['requests'])) if b else 'n/a'} |")
    t = theirs or {}
    rows = [("start-up on an empty database (ms, until /health answers)", "start_empty_ms", "{:,.0f}"),
            ("start-up on the seeded data, reconciliation included (ms)", "start_seeded_ms", "{:,.0f}"),
            ("resident memory after start, empty database (MiB)", "rss_empty_mib", "{:.1f}"),
            ("resident memory idle on the seeded data (MiB)", "rss_idle_mib", "{:.1f}"),
            ("peak resident memory through the read mix (MiB)", "rss_peak_read_mib", "{:.1f}"),
            ("peak resident memory through all mixes (MiB)", "rss_peak_mib", "{:.1f}"),
            ("seeding time (s)", "seed_s", "{:.1f}")]
    lines += ["", "| | ours | theirs |", "|---|---:|---:|"]
    for label, key, form in rows:
        lines.append(f"| {label} | {fmt(ours.get(key), form)} | {fmt(t.get(key), form)} |")
    lines.append(f"| server processes | {ours.get('processes', 'n/a')} | {t.get('processes', 'n/a')} |")
    seeded = ours.get("seed", {})
    lines.append(f"| seeded work orders (closed) | {seeded.get('work_orders', 'n/a')} ({seeded.get('closed', 'n/a')}) "
                 f"| {t.get('seed', {}).get('work_orders', 'n/a')} ({t.get('seed', {}).get('closed', 'n/a')}) |")
    lines.append(f"| one login, median of 20 sequential (ms) | {seeded.get('login_ms_median', 'n/a')} "
                 f"| {t.get('seed', {}).get('login_ms_median', 'n/a')} |")
    if ours.get("reconciliation"):
        lines += ["", f"Our start-up on the seeded data printed: `{ours['reconciliation']}`"]
    lines += ["", f"Raw single-row commit rate on this disk (`bench_commit`, one connection): {fmt(raw_commits)} commits/s."]
    for mix in ("write", "write-keyed"):
        m = ours["mixes"].get(mix)
        if m and m.get("commits_per_request") is not None and raw_commits:
            cps = m["rps"] * m["commits_per_request"]
            lines.append(f"Ours, {mix}: {m['commits_per_request']:.2f} data-changing commits per request, "
                         f"{m['rps']:,.0f} req/s × {m['commits_per_request']:.2f} = {cps:,.0f} commits/s "
                         f"({cps / raw_commits:.0%} of the raw rate).")
    return "\n".join(lines)


def main():
    for tool in ("wrk", "cmake", "ninja"):
        if subprocess.run(["which", tool], capture_output=True).returncode != 0:
            raise SystemExit(f"bench: missing {tool} (run make install)")
    if not os.path.exists(os.path.join(KIT, "load", "seed.py")):
        raise SystemExit(f"bench: the comparison kit is not at {KIT} (set BENCH_KIT)")
    work = tempfile.mkdtemp(prefix="zorv-suite.")
    log(f"bench: building release into {BUILD} (log {work}/build.log)")
    with open(os.path.join(work, "build.log"), "w") as fh:
        subprocess.run(["cmake", "-S", ROOT, "-B", BUILD, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release"], stdout=fh,
                       stderr=subprocess.STDOUT, check=True)
        subprocess.run(["ninja", "-C", BUILD, "-j", str(os.cpu_count()), "zorv-pcm", "bench_commit"], stdout=fh,
                       stderr=subprocess.STDOUT, check=True)
    ours_cmd = shlex.quote(os.path.join(BUILD, "zorv-pcm"))
    report = [f"## Run of {time.strftime('%Y-%m-%dT%H:%M:%SZ', time.gmtime())}", "",
              f"{os.cpu_count()} cores; seed {TENANTS} tenants × {EQUIPMENT} equipment, {READINGS} readings each; "
              f"wrk -t{THREADS} -c{CONNECTIONS}, {DURATION} s per mix after {WARMUP} s warm-up; write step {STEP} h. "
              f"Theirs: `{BASELINE_CMD if BASELINE else 'not run'}`.", ""]
    pg_dir = None
    try:
        for db in DBS:
            if db == "sqlite":
                folder = os.path.join(work, "sqlite")
                os.makedirs(folder)
                urls = {k: f"sqlite:///{folder}/{k}.db" for k in ("ours", "theirs")}
                raw = commit_rate(f"sqlite:///{folder}/commit.db")
            elif db == "postgres":
                pg_dir = tempfile.mkdtemp(prefix="zorv-suite-pg.")
                os.chmod(pg_dir, 0o755)
                admin = subprocess.run([os.path.join(ROOT, "scripts", "pg-cluster.sh"), "start", pg_dir, str(free_port())],
                                       capture_output=True, text=True, check=True).stdout.strip().splitlines()[-1]
                base = admin.rsplit("/", 1)[0]
                for k in ("ours", "theirs", "commit"):
                    psql(admin, f"DROP DATABASE IF EXISTS zorv_bench_{k}", f"CREATE DATABASE zorv_bench_{k}")
                urls = {k: f"{base}/zorv_bench_{k}" for k in ("ours", "theirs")}
                raw = commit_rate(f"{base}/zorv_bench_commit")
            else:
                raise SystemExit(f"bench: unknown database {db}")
            log(f"{db}: raw commit rate {fmt(raw)}/s")
            ours = run_server(f"ours-{db}", ours_cmd, ROOT, urls["ours"], work, True)
            theirs = None
            if BASELINE:
                try:
                    theirs = run_server(f"theirs-{db}", BASELINE_CMD, os.path.join(KIT, "baseline"), urls["theirs"], work,
                                        False)
                except (SystemExit, subprocess.SubprocessError, OSError) as e:
                    log(f"theirs-{db}: {e}; its column stays empty")
            report += [tables(db, ours, theirs, raw), ""]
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
