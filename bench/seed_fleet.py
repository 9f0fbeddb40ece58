#!/usr/bin/env python3
"""Seeds a fleet for the reading benchmark (bench/readings.lua).

Run it against the database of a server that has started once (so the tables exist):

    bench/seed_fleet.py DATABASE_URL [--equipment 1000] [--interval 250] [--username admin]

It creates the tenant "BCH", moves the given user into it, and adds N equipment
(prefix "BENCH-00001"...; initial and current reading 0), each with an active 250-hour
plan ("Horímetro"); every second plan also lists one material, so milestones raise
material requests too. It prints "FIRST_ID COUNT" for the wrk script.

SQLite URLs ("sqlite:///path/zorv_pcm.db") are written with the sqlite3 module;
PostgreSQL URLs go through psql. Seed a fresh database for every run: readings only
grow, so a second run against the same rows would be refused.
"""
import argparse
import sqlite3
import subprocess
import sys
from datetime import datetime


def statements(n, interval, username):
    now = datetime.now().strftime("%Y-%m-%d %H:%M:%S.%f")
    yield ("INSERT INTO tenants (type, code, name, is_active, created_at) VALUES ('PJ', 'BCH', 'Frota de teste', TRUE, ?)", [now])
    yield ("UPDATE users SET tenant_id = (SELECT id FROM tenants WHERE code = 'BCH') WHERE username = ?", [username])
    yield ("INSERT INTO materials (code, name, unit, current_stock, minimum_stock, maximum_stock, average_consumption, "
           "average_cost, unit_price, is_active, created_at, updated_at, tenant_id) VALUES "
           "('BENCH-OIL', 'Óleo 15W40', 'L', 100000, 0, 200000, 0, 20, 20, TRUE, ?, ?, "
           "(SELECT id FROM tenants WHERE code = 'BCH'))", [now, now])
    for i in range(1, n + 1):
        prefix = "BENCH-%05d" % i
        yield ("INSERT INTO equipments (prefix, name, status, initial_horimeter, current_horimeter, category, "
               "last_horimeter_update, created_at, updated_at, tenant_id) VALUES "
               "(?, ?, 'Operacional', 0, 0, 'Escavadeira', ?, ?, ?, (SELECT id FROM tenants WHERE code = 'BCH'))",
               [prefix, "Escavadeira %d" % i, now, now, now])
        yield ("INSERT INTO maintenance_plans (name, equipment_id, type, interval_type, interval_value, is_active, "
               "estimated_hours, priority, created_at, updated_at, tenant_id) VALUES "
               "('Troca de óleo', (SELECT id FROM equipments WHERE prefix = ?), 'Preventiva', 'Horímetro', ?, TRUE, 2, "
               "'Normal', ?, ?, (SELECT id FROM tenants WHERE code = 'BCH'))", [prefix, interval, now, now])
        if i % 2 == 0:
            yield ("INSERT INTO maintenance_plan_materials (plan_id, material_id, quantity, unit, is_critical) VALUES "
                   "((SELECT MAX(id) FROM maintenance_plans), (SELECT id FROM materials WHERE code = 'BENCH-OIL'), 8, "
                   "'L', FALSE)", [])


def sql_literal(v):
    if isinstance(v, (int, float)):
        return repr(v)
    return "'" + str(v).replace("'", "''") + "'"


def inline(sql, params):
    out, it = [], iter(params)
    for ch in sql:
        out.append(sql_literal(next(it)) if ch == "?" else ch)
    return "".join(out)


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("database_url")
    p.add_argument("--equipment", type=int, default=1000)
    p.add_argument("--interval", type=int, default=250)
    p.add_argument("--username", default="admin")
    a = p.parse_args()
    if a.database_url.startswith("sqlite:///"):
        con = sqlite3.connect(a.database_url[len("sqlite:///"):])
        for sql, params in statements(a.equipment, a.interval, a.username):
            con.execute(sql.replace("TRUE", "1").replace("FALSE", "0"), params)
        con.commit()
        first = con.execute("SELECT MIN(id) FROM equipments WHERE prefix LIKE 'BENCH-%'").fetchone()[0]
    else:
        script = "BEGIN;\n" + ";\n".join(inline(s, prm) for s, prm in statements(a.equipment, a.interval, a.username))
        script += ";\nCOMMIT;\n"
        subprocess.run(["psql", "-q", "-v", "ON_ERROR_STOP=1", a.database_url], input=script.encode(), check=True,
                       stdout=subprocess.DEVNULL)
        first = int(subprocess.run(["psql", "-tA", a.database_url, "-c",
                                    "SELECT MIN(id) FROM equipments WHERE prefix LIKE 'BENCH-%'"],
                                   check=True, capture_output=True).stdout.decode().strip())
    print(first, a.equipment)


if __name__ == "__main__":
    sys.exit(main())
