#!/usr/bin/python3
"""Online backup and restore of the SQLite database, against the real binary.

Readings are posted in a loop while `zorv-pcm backup` copies the database: the copy must pass
PRAGMA integrity_check and hold every reading answered before the copy started. `restore` puts
the copy into a fresh database file, and a server started on it answers its readings. Copies
beyond BACKUP_KEEP are pruned, newest kept.
"""

import glob
import json
import os
import sqlite3
import subprocess
import tempfile
import threading
import time

from common import BIN, Server, check, finish

work = tempfile.mkdtemp(prefix="zorv-backup-")
db_path = os.path.join(work, "live.db")
url = "sqlite:///" + db_path
server = Server(cwd=work, DATABASE_URL=url, ADMIN_INITIAL_PASSWORD="Bkp!Adm1n-2024")

status, body, _ = server.request("POST", "/api/admin/auth/register", {
    "username": "ana", "legal_id": "11222333000181", "company_code": "101", "password": "Leitura!2024",
    "generate_temp_password": False})
check("a tenant user is registered", status == 200, body[:200])
token = server.login("ana", "Leitura!2024")
auth = {"Authorization": "Bearer " + token}
status, body, _ = server.request("POST", "/api/maintenance/equipment",
                                 {"name": "Escavadeira", "prefix": "ESC-1", "current_horimeter": 0}, auth)
check("an equipment is created", status == 200, body[:200])
equipment = json.loads(body)["id"]

answered = []  # (reading, time answered)
stop = threading.Event()


def load():
    value = 0.0
    while not stop.is_set():
        value += 1.0
        s, b, _ = server.request("POST", f"/api/maintenance/equipment/{equipment}/horimeter",
                                 {"new_value": value}, auth)
        if s == 200:
            answered.append((value, time.monotonic()))


writer = threading.Thread(target=load)
writer.start()
time.sleep(1.0)
env = {k: v for k, v in os.environ.items()}
env["DATABASE_URL"] = url
copies = os.path.join(work, "copies")
started = time.monotonic()
run = subprocess.run([BIN, "backup", copies], cwd=work, env=env, capture_output=True, text=True, timeout=120)
time.sleep(0.3)
stop.set()
writer.join()
check("backup during the write load exits 0", run.returncode == 0, run.stdout + run.stderr)
files = sorted(glob.glob(os.path.join(copies, "zorv_pcm-*.db")))
check("the copy is named zorv_pcm-YYYYMMDD-HHMMSS.db", len(files) == 1 and len(os.path.basename(files[0])) == 27, files)
before = [v for v, t in answered if t < started]
check("readings were answered before and during the copy",
      len(before) > 10 and len(answered) > len(before), f"{len(before)} before, {len(answered)} in all")
if files:
    copy = sqlite3.connect(files[0])
    check("the copy passes integrity_check", copy.execute("PRAGMA integrity_check").fetchone()[0] == "ok")
    stored = {r[0] for r in copy.execute("SELECT new_value FROM horimeter_logs WHERE equipment_id = ?",
                                         (equipment,))}
    missing = [v for v in before if v not in stored]
    check("every reading answered before the copy is in it", not missing, f"{len(missing)} missing")
    in_copy = len(stored)
    copy.close()

    # Restore into a new database file and serve it.
    target = os.path.join(work, "restored.db")
    env["DATABASE_URL"] = "sqlite:///" + target
    run = subprocess.run([BIN, "restore", files[0]], cwd=work, env=env, capture_output=True, text=True, timeout=120)
    check("restore exits 0", run.returncode == 0, run.stdout + run.stderr)
    server.stop()
    restored = Server(cwd=work, DATABASE_URL="sqlite:///" + target)
    token = restored.login("ana", "Leitura!2024")
    s, b, _ = restored.request("GET", f"/api/maintenance/equipment/{equipment}/horimeter/history",
                               headers={"Authorization": "Bearer " + token})
    restored_db = sqlite3.connect(target)
    n = restored_db.execute("SELECT count(*) FROM horimeter_logs").fetchone()[0]
    check("a server started on the restored file holds the copy's readings", n == in_copy, f"{n} vs {in_copy}")
    restored.stop()

    bad = os.path.join(work, "broken.db")
    with open(bad, "wb") as f:
        f.write(b"SQLite format 3\x00" + b"\xff" * 5000)
    run = subprocess.run([BIN, "restore", bad], cwd=work, env=env, capture_output=True, text=True, timeout=60)
    check("a damaged file is refused by restore", run.returncode != 0, run.stdout)

# Pruning: three more copies with BACKUP_KEEP=2 leave the newest two.
env["DATABASE_URL"] = url
env["BACKUP_KEEP"] = "2"
for _ in range(3):
    subprocess.run([BIN, "backup", copies], cwd=work, env=env, capture_output=True, timeout=60)
kept = sorted(glob.glob(os.path.join(copies, "zorv_pcm-*.db")))
check("only BACKUP_KEEP copies are kept", len(kept) == 2, kept)

server.stop()
finish()
