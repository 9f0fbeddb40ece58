#!/usr/bin/python3
"""The Debian package: built from the release binary, its control fields and file list checked,
unpacked into a temporary root and started from that layout (templates and static files found
beside the installed binary, data in a temporary folder). Skipped when dpkg-deb is absent."""

import os
import re
import shutil
import subprocess
import tempfile

from common import BIN, ROOT, Server, check, finish

if not shutil.which("dpkg-deb") or not shutil.which("dpkg-shlibdeps"):
    print("SKIP - dpkg-deb/dpkg-shlibdeps not installed: the package is not built here")
    raise SystemExit(0)

out = tempfile.mkdtemp(prefix="zorv-deb-")
build_dir = os.path.dirname(BIN)
run = subprocess.run([os.path.join(ROOT, "scripts", "build-deb.sh"), build_dir, out], capture_output=True, text=True)
check("scripts/build-deb.sh builds the package", run.returncode == 0, run.stderr[-2000:])
debs = [f for f in os.listdir(out) if f.endswith(".deb")]
check("one zorv-pcm_<version>_amd64.deb", len(debs) == 1 and re.fullmatch(r"zorv-pcm_[0-9][^_]*_amd64\.deb", debs[0]),
      debs)
deb = os.path.join(out, debs[0])

info = subprocess.run(["dpkg-deb", "-f", deb], capture_output=True, text=True).stdout
fields = dict(re.findall(r"^([A-Za-z-]+): (.*)$", info, re.M))
check("control: package, architecture", fields.get("Package") == "zorv-pcm" and fields.get("Architecture") == "amd64")
depends = fields.get("Depends", "")
for lib in ("libc6", "libsqlite3-0", "libpq5", "libssl3", "libcurl4", "adduser"):
    check(f"Depends names {lib}", lib in depends, depends)

listing = subprocess.run(["dpkg-deb", "-c", deb], capture_output=True, text=True).stdout
for path in ("./usr/bin/zorv-pcm", "./usr/share/zorv-pcm/templates/admin/login.html",
             "./usr/share/zorv-pcm/static/js/api.js", "./usr/share/zorv-pcm/static/vendor/",
             "./etc/zorv-pcm/zorv-pcm.env", "./lib/systemd/system/zorv-pcm.service"):
    check(f"the package holds {path}", f" {path}" in listing)
check("no build or test files in the package", "/tests/" not in listing and "CMakeFiles" not in listing)

if shutil.which("lintian"):
    lint = subprocess.run(["lintian", "--no-tag-display-limit", deb], capture_output=True, text=True)
    print("lintian:\n" + (lint.stdout.strip() or "(no tags)"))

root = tempfile.mkdtemp(prefix="zorv-root-")
check("dpkg -x unpacks it", subprocess.run(["dpkg", "-x", deb, root]).returncode == 0)
unit = open(os.path.join(root, "lib/systemd/system/zorv-pcm.service"), encoding="utf-8").read()
for line in ("ProtectSystem=strict", "ReadWritePaths=/var/lib/zorv-pcm", "NoNewPrivileges=yes", "PrivateTmp=yes",
             "Restart=on-failure", "KillSignal=SIGTERM", "User=zorv-pcm"):
    check(f"the unit sets {line}", line in unit.splitlines())
settings = open(os.path.join(root, "etc/zorv-pcm/zorv-pcm.env"), encoding="utf-8").read()
check("the settings example asks for the administrator password, none baked in",
      "#ADMIN_INITIAL_PASSWORD=\n" in settings and not re.search(r"^ADMIN_INITIAL_PASSWORD=.", settings, re.M))

# The installed binary started from an empty data folder finds its pages beside itself.
data = tempfile.mkdtemp(prefix="zorv-var-")
server = Server(binary=os.path.join(root, "usr/bin/zorv-pcm"), cwd=data,
                DATABASE_URL="sqlite:///" + os.path.join(data, "zorv_pcm.db"), ADMIN_INITIAL_PASSWORD="Pkg!Adm1n-2024")
status, body, _ = server.request("GET", "/health")
check("/health answers from the installed layout", status == 200)
status, body, _ = server.request("GET", "/admin/login", headers={"Accept": "text/html"})
page = body.decode("utf-8", "replace")
check("the login page renders", status == 200 and "<html" in page.lower(), page[:300])
assets = re.findall(r'(?:href|src)="(/static/[^"]+)"', page)
check("the page links static files", len(assets) > 0)
bad = [a for a in assets if server.request("GET", a)[0] != 200]
check("every static file the page links is served", not bad, bad)
check("SIGTERM stops it cleanly", server.stop() == 0 and "Encerrando ZORV-PCM" in server.output(), server.output()[-500:])
finish()
