#!/usr/bin/python3
"""Crash consistency: a write load (hour-meter readings, work orders, keyed stock exits) against
the real binary, killed with SIGKILL at random moments, restarted, and checked each round:

- SQLite: PRAGMA integrity_check is ok;
- every write answered 2xx before the kill is stored (readings, work orders, movements);
- nothing is half-written: the material's stock equals its opening stock minus the exits stored,
  every work order has its number, no key has two movements;
- a keyed write answered before the kill is answered again from storage on retry (same body,
  no second movement); a keyed write whose answer was lost in the kill runs at most once more.

DATABASE_URL chooses the database: the SQLite file of a temporary folder by default, or
ZORV_TEST_PG_URL (an empty PostgreSQL database). CRASH_ROUNDS rounds (default 4).
"""

import json
import os
import random
import signal
import sqlite3
import subprocess
import tempfile
import threading
import time
import uuid

from common import Server, check, finish

PG = os.environ.get("ZORV_TEST_PG_URL")
ROUNDS = int(os.environ.get("CRASH_ROUNDS", "4"))
PASSWORD = "Crash!Test-2024"
work = tempfile.mkdtemp(prefix="zorv-crash-")
db_file = os.path.join(work, "crash.db")
URL = PG or "sqlite:///" + db_file
STOCK = 1_000_000.0


def sql(statement, params=()):
    if PG:
        run = subprocess.run(["psql", "-X", "-q", "-t", "-A", "-F", "\t", "-v", "ON_ERROR_STOP=1", PG, "-c", statement],
                             capture_output=True, text=True)
        if run.returncode != 0:
            raise RuntimeError(run.stderr)
        return [tuple(line.split("\t")) for line in run.stdout.splitlines() if line]
    con = sqlite3.connect(db_file)
    try:
        return [tuple(str(v) for v in row) for row in con.execute(statement, params)]
    finally:
        con.close()


server = Server(cwd=work, DATABASE_URL=URL, ADMIN_INITIAL_PASSWORD="Adm!nCrash-2024")
s, b, _ = server.request("POST", "/api/admin/auth/register", {"username": "ana", "legal_id": "11222333000181",
                         "company_code": "101", "password": PASSWORD, "generate_temp_password": False})
check("a tenant user is registered", s == 200, b[:200])
auth = {"Authorization": "Bearer " + server.login("ana", PASSWORD)}
equipment = []
for i in range(6):
    s, b, _ = server.request("POST", "/api/maintenance/equipment", {"name": "Caminhão", "prefix": f"CAM-{i}"}, auth)
    equipment.append(json.loads(b)["id"])
s, b, _ = server.request("POST", "/api/warehouse/materials",
                         {"name": "Óleo hidráulico", "unit": "L", "current_stock": STOCK, "minimum_stock": 0, "maximum_stock": 2 * STOCK}, auth)
check("a material is created", s == 200, b[:200])
material = json.loads(b)["id"]
s, b, _ = server.request("POST", "/api/warehouse/stock-movements",
                         {"material_id": material, "movement_type": "Entrada", "quantity": STOCK, "notes": "abertura"}, auth)
check("the opening stock is entered", s == 200, b[:200])

readings = {e: 0.0 for e in equipment}
answered = {"reading": [], "order": [], "exit": {}}  # exit: key -> answer body
in_flight = set()
lock = threading.Lock()


def worker(n, stop, srv):
    rnd = random.Random(n)
    my_equipment = equipment[n % len(equipment)]
    while not stop.is_set():
        kind = rnd.choice(("reading", "order", "exit", "exit"))
        try:
            if kind == "reading":
                with lock:
                    readings[my_equipment] += 1.0
                    value = readings[my_equipment]
                s, b, _ = srv.request("POST", f"/api/maintenance/equipment/{my_equipment}/horimeter",
                                      {"new_value": value}, auth, timeout=5)
                if s == 200:
                    with lock:
                        answered["reading"].append(json.loads(b)["log"]["id"])
            elif kind == "order":
                s, b, _ = srv.request("POST", "/api/maintenance/api/work-orders",
                                      {"title": "Corretiva", "equipment_id": my_equipment, "type": "Corretiva"},
                                      auth, timeout=5)
                if s == 200:
                    with lock:
                        answered["order"].append(json.loads(b)["id"])
            else:
                key = str(uuid.uuid4())
                with lock:
                    in_flight.add(key)
                s, b, _ = srv.request("POST", "/api/warehouse/stock-movements",
                                      {"material_id": material, "movement_type": "Saída", "quantity": 1,
                                       "notes": key}, dict(auth, **{"X-Idempotency-Key": key}), timeout=5)
                if s == 200:
                    with lock:
                        in_flight.discard(key)
                        answered["exit"][key] = b
        except OSError:
            time.sleep(0.01)


def exit_body(key):
    return {"material_id": material, "movement_type": "Saída", "quantity": 1, "notes": key}


totals = {"reading": 0, "order": 0, "exit": 0}
for rnd in range(ROUNDS):
    stop = threading.Event()
    threads = [threading.Thread(target=worker, args=(i + 100 * rnd, stop, server)) for i in range(8)]
    for t in threads:
        t.start()
    time.sleep(random.uniform(0.8, 2.5))
    server.proc.send_signal(signal.SIGKILL)
    server.proc.wait()
    stop.set()
    for t in threads:
        t.join()
    for k in answered:
        totals[k] += len(answered[k])

    if not PG:
        check(f"round {rnd + 1}: integrity_check after the kill", sql("PRAGMA integrity_check") == [("ok",)])
    server = Server(cwd=work, DATABASE_URL=URL)

    logs = {int(r[0]) for r in sql("SELECT id FROM horimeter_logs")}
    missing = [i for i in answered["reading"] if i not in logs]
    check(f"round {rnd + 1}: {len(answered['reading'])} answered readings stored", not missing, f"{len(missing)} lost")
    orders = {int(r[0]): r[1] for r in sql("SELECT id, number FROM work_orders")}
    missing = [i for i in answered["order"] if i not in orders]
    check(f"round {rnd + 1}: {len(answered['order'])} answered work orders stored, each numbered",
          not missing and all(orders.values()), f"{len(missing)} lost")
    notes = [r[0] for r in sql("SELECT notes FROM stock_movements WHERE material_id = %d AND type = 'Saída'"
                               % material)]
    missing = [k for k in answered["exit"] if k not in notes]
    check(f"round {rnd + 1}: {len(answered['exit'])} answered stock exits stored", not missing, f"{len(missing)} lost")

    # Answered keys again: the stored answer, nothing new. Lost answers: at most one more run.
    replayed_ok = 0
    for key, body in list(answered["exit"].items())[:20]:
        s, b, _ = server.request("POST", "/api/warehouse/stock-movements", exit_body(key),
                                 dict(auth, **{"X-Idempotency-Key": key}))
        replayed_ok += s == 200 and b == body
    check(f"round {rnd + 1}: answered keyed writes are answered from storage on retry",
          replayed_ok == min(20, len(answered["exit"])), f"{replayed_ok} of {min(20, len(answered['exit']))}")
    retries = [threading.Thread(target=server.request, args=("POST", "/api/warehouse/stock-movements", exit_body(key),
                                                             dict(auth, **{"X-Idempotency-Key": key})))
               for key in in_flight]
    for t in retries:
        t.start()
    for t in retries:
        t.join()
    counts = {}
    for n in (r[0] for r in sql("SELECT notes FROM stock_movements WHERE material_id = %d AND type = 'Saída'"
                                % material)):
        counts[n] = counts.get(n, 0) + 1
    doubled = [k for k, n in counts.items() if n > 1]
    check(f"round {rnd + 1}: no key has two movements ({len(in_flight)} retried after a lost answer)", not doubled,
          f"{len(doubled)} keys ran twice")
    stock = float(sql("SELECT current_stock FROM materials WHERE id = %d" % material)[0][0])
    exits = sum(counts.values())
    check(f"round {rnd + 1}: stock equals the opening stock minus the stored exits", abs(stock - (STOCK - exits)) < 1e-6,
          f"stock {stock}, exits {exits}")
    answered = {"reading": [], "order": [], "exit": {}}
    in_flight.clear()
    # The next round continues above the stored readings.
    for e, v in sql("SELECT id, current_horimeter FROM equipments"):
        if int(e) in readings:
            readings[int(e)] = float(v or 0)

print(f"answered before the kills: {totals}")
server.stop()
finish()
