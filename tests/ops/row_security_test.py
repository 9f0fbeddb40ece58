#!/usr/bin/python3
"""The server binary under PostgreSQL row-level security (DATABASE_RLS=on).

- Started on a restricted role with a named table-owner role beside it: the policies are
  installed at start, each tenant's user sees only its own equipment, the administrators'
  list shows both tenants' users, and work orders of both tenants take distinct numbers.
- The restricted role itself, outside the server, sees no row without a tenant setting and
  only that tenant's rows with one.
- Refused at start: a DATABASE_URL role that bypasses the policies, and no DATABASE_ADMIN_URL.
Needs ZORV_TEST_PG_URL (a superuser's URL; a database of its own is made and dropped); skipped
without it.
"""

import json
import os
import subprocess
from urllib.parse import urlsplit, urlunsplit

from common import Server, check, finish

PG = os.environ.get("ZORV_TEST_PG_URL")
if not PG:
    print("SKIP - ZORV_TEST_PG_URL not set")
    raise SystemExit(0)
DB = f"zorv_ops_rls_{os.getpid()}"
OWNER, APP = "zorv_ops_owner", "zorv_ops_app"
PASSWORD = "Rls!Senha-2024"


def url(user=None, database=None):
    parts = urlsplit(PG)
    host = parts.netloc.rsplit("@", 1)[-1]
    netloc = (user or parts.username) + "@" + host
    return urlunsplit((parts.scheme, netloc, "/" + (database or parts.path.lstrip("/")), parts.query, ""))


def sql(statement, target=None):
    run = subprocess.run(["psql", "-X", "-q", "-t", "-A", "-v", "ON_ERROR_STOP=1", target or PG, "-c", statement],
                         capture_output=True, text=True)
    if run.returncode != 0:
        raise RuntimeError(run.stderr)
    return run.stdout.strip()


def refused(**settings):
    try:
        Server(**settings).stop()
    except RuntimeError as e:
        return str(e)
    return ""


for role, extra in ((OWNER, "BYPASSRLS"), (APP, "")):
    sql(f"DO $$ BEGIN CREATE ROLE {role} LOGIN {extra}; EXCEPTION WHEN duplicate_object THEN NULL; END $$")
sql(f"CREATE DATABASE {DB} OWNER {OWNER}")
app_url, owner_url = url(APP, DB), url(OWNER, DB)
server = None
try:
    server = Server(DATABASE_URL=app_url, DATABASE_ADMIN_URL=owner_url, DATABASE_RLS="on",
                    ADMIN_INITIAL_PASSWORD="Adm!nRls-2024")
    check("the start installs the policies for the restricted role",
          f"Segurança por linha ativa para '{APP}'" in server.output(), server.output()[-600:])

    tokens = {}
    for name, legal_id, code in (("ana", "11222333000181", "101"), ("bia", "11444777000161", "102")):
        s, b, _ = server.request("POST", "/api/admin/auth/register", {"username": name, "legal_id": legal_id,
                                 "company_code": code, "password": PASSWORD, "generate_temp_password": False})
        check(f"{name} registers a company", s == 200, b[:200])
        tokens[name] = {"Authorization": "Bearer " + server.login(name, PASSWORD)}
    equipment = {}
    for name in tokens:
        s, b, _ = server.request("POST", "/api/maintenance/equipment", {"name": "Escavadeira", "prefix": f"ESC-{name}"},
                                 tokens[name])
        check(f"{name} adds equipment", s == 200, b[:200])
        equipment[name] = json.loads(b)["id"]
    for name in tokens:
        s, b, _ = server.request("GET", "/api/maintenance/equipment", None, tokens[name])
        prefixes = [e["prefix"] for e in json.loads(b)] if s == 200 else b[:200]
        check(f"{name} lists only its own equipment", prefixes == [f"ESC-{name}"], prefixes)
    numbers = []
    for name in tokens:
        s, b, _ = server.request("POST", "/api/maintenance/api/work-orders",
                                 {"title": "Corretiva", "type": "Corretiva", "equipment_id": equipment[name]}, tokens[name])
        numbers.append(json.loads(b).get("number") if s == 200 else b[:200])
    check("work orders of both tenants take the shared sequence's next numbers", numbers == ["100000", "100001"], numbers)
    admin = {"Authorization": "Bearer " + server.login("admin", "Adm!nRls-2024")}
    s, b, _ = server.request("GET", "/api/admin/users", None, admin)
    users = sorted(u["username"] for u in json.loads(b)["items"]) if s == 200 else b[:200]
    check("the administrators' list reads every tenant's users", users == ["admin", "ana", "bia"], users)

    tenant = sql("SELECT tenant_id FROM users WHERE username = 'ana'", owner_url)
    seen_without = sql("SELECT count(*) FROM equipments", app_url)
    seen_with = sql(f"BEGIN; SET LOCAL app.tenant_id = '{tenant}'; SELECT prefix FROM equipments; COMMIT;", app_url)
    check("the restricted role sees nothing without a tenant setting", seen_without == "0", seen_without)
    check("... and that tenant's rows only with one", seen_with == "ESC-ana", seen_with)
    server.stop()
    server = None

    why = refused(DATABASE_URL=owner_url, DATABASE_ADMIN_URL=owner_url, DATABASE_RLS="on")
    check("a DATABASE_URL role that bypasses the policies stops the start", "ignora as políticas" in why, why[-300:])
    why = refused(DATABASE_URL=app_url, DATABASE_RLS="on")
    check("no DATABASE_ADMIN_URL stops the start", "exige DATABASE_ADMIN_URL" in why, why[-300:])
finally:
    if server:
        server.stop()
    sql(f"DROP DATABASE IF EXISTS {DB}")
finish()
