#!/usr/bin/python3
"""Two server processes on one PostgreSQL database, requests spread over both.

- Both started at once on a seeded database whose equipment are past a plan's milestone: the
  start-up reconciliation opens each due work order once (no duplicates), and a later restart
  opens none.
- Work orders opened in parallel through both processes get distinct numbers.
- One X-Idempotency-Key sent to both processes at once takes effect exactly once.
Needs ZORV_TEST_PG_URL (an empty database); skipped without it.
"""

import json
import os
import subprocess
import sys
import threading
import uuid

from common import Server, check, finish

PG = os.environ.get("ZORV_TEST_PG_URL")
if not PG:
    print("SKIP - ZORV_TEST_PG_URL not set")
    raise SystemExit(0)
EQUIPMENT = 20
PASSWORD = "Multi!Proc-2024"


def sql(statement):
    run = subprocess.run(["psql", "-X", "-q", "-t", "-A", "-v", "ON_ERROR_STOP=1", PG, "-c", statement],
                         capture_output=True, text=True)
    if run.returncode != 0:
        raise RuntimeError(run.stderr)
    return run.stdout.strip()


def both(**settings):
    """Two servers started at the same moment."""
    out = [None, None]
    errors = []

    def start(i):
        try:
            out[i] = Server(DATABASE_URL=PG, **settings)
        except Exception as e:  # noqa: BLE001 - reported as a check failure
            errors.append(str(e))

    threads = [threading.Thread(target=start, args=(i,)) for i in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if errors:
        raise RuntimeError("\n".join(errors))
    return out


# Seed through one process: a tenant, its equipment, then (in SQL) a 250 h plan each and a reading
# past two milestones that no work order covers yet.
seed = Server(DATABASE_URL=PG, ADMIN_INITIAL_PASSWORD="Adm!nMulti-2024")
s, b, _ = seed.request("POST", "/api/admin/auth/register", {"username": "ana", "legal_id": "11222333000181",
                       "company_code": "101", "password": PASSWORD, "generate_temp_password": False})
check("a tenant user is registered", s == 200, b[:200])
auth = {"Authorization": "Bearer " + seed.login("ana", PASSWORD)}
for i in range(EQUIPMENT):
    s, b, _ = seed.request("POST", "/api/maintenance/equipment", {"name": "Escavadeira", "prefix": f"ESC-{i}"}, auth)
    if s != 200:
        check("equipment created", False, b[:200])
seed.stop()
tenant = sql("SELECT tenant_id FROM users WHERE username = 'ana'")
sql("INSERT INTO maintenance_plans (name, equipment_id, type, interval_type, interval_value, is_active, priority, "
    f"tenant_id) SELECT 'Troca de óleo', id, 'Preventiva', 'Horímetro', 250, true, 'Alta', {tenant} FROM equipments")
sql("UPDATE equipments SET initial_horimeter = 0, current_horimeter = 600")

a, b2 = both()
orders = int(sql("SELECT count(*) FROM work_orders"))
# One order per equipment and milestone (250 h and 500 h): the milestone is named in the description.
dupes = sql("SELECT count(*) FROM (SELECT equipment_id, substring(description from 'atingir [0-9]+ horas') AS m "
            "FROM work_orders GROUP BY 1, 2 HAVING count(*) > 1) d")
covered = int(sql("SELECT count(DISTINCT equipment_id) FROM work_orders"))
check("two processes started together open the due work orders", covered == EQUIPMENT, f"{covered} equipment")
check("... each once", dupes == "0" and orders == 2 * EQUIPMENT, f"{orders} orders, {dupes} duplicated milestones")

# Parallel openings through both processes: distinct numbers.
auth = {"Authorization": "Bearer " + a.login("ana", PASSWORD)}
equipment = int(sql("SELECT min(id) FROM equipments"))
numbers, failures_seen = [], []
lock = threading.Lock()


def open_orders(server, n):
    for _ in range(n):
        s, body, _ = server.request("POST", "/api/maintenance/api/work-orders",
                                    {"title": "Corretiva", "equipment_id": equipment, "type": "Corretiva"}, auth)
        with lock:
            if s == 200:
                numbers.append(json.loads(body)["number"])
            else:
                failures_seen.append((s, body[:200]))


threads = [threading.Thread(target=open_orders, args=((a, b2)[i % 2], 5)) for i in range(16)]
for t in threads:
    t.start()
for t in threads:
    t.join()
check("80 parallel openings over two processes all answered", len(numbers) == 80 and not failures_seen,
      failures_seen[:3])
check("... with distinct numbers", len(set(numbers)) == len(numbers), sorted(numbers)[:10])

# One key to both processes at once, several rounds.
rounds_ok = 0
for _ in range(10):
    key = str(uuid.uuid4())
    before = int(sql("SELECT count(*) FROM work_orders"))
    answers = []

    def keyed(server):
        s, body, _ = server.request("POST", "/api/maintenance/api/work-orders",
                                    {"title": "Chave única", "equipment_id": equipment, "type": "Corretiva"},
                                    dict(auth, **{"X-Idempotency-Key": key}))
        with lock:
            answers.append((s, body))

    threads = [threading.Thread(target=keyed, args=((a, b2)[i % 2],)) for i in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    after = int(sql("SELECT count(*) FROM work_orders"))
    ok_bodies = {body for s, body in answers if s == 200}
    if after - before == 1 and len(ok_bodies) <= 1 and all(s in (200, 409) for s, _ in answers):
        rounds_ok += 1
check("one idempotency key sent to both processes at once takes effect once (10 rounds)", rounds_ok == 10,
      f"{rounds_ok} of 10 rounds")

a.stop()
b2.stop()
# A restart opens nothing new.
before = int(sql("SELECT count(*) FROM work_orders"))
a, b2 = both()
check("a restart of both opens no work order again", int(sql("SELECT count(*) FROM work_orders")) == before)
a.stop()
b2.stop()
finish()
