#!/usr/bin/env bash
# Installs what building and testing ZORV-PCM needs, and nothing when it is all there:
#   1. the Debian packages (apt-get, only those that are missing),
#   2. the npm packages (npm ci, when node_modules is missing or older than package-lock.json),
#   3. the browser assets (scripts/vendor.sh, when present), then their brotli and gzip copies
#      (scripts/compress-static.sh).
# Works as root, or as another user through sudo. A second run prints nothing.
# With --bench it also installs the Python stack the benchmark suite's comparison point runs on
# and the page benchmark's npm packages (bench/package.json: Lighthouse).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"

PACKAGES=(
  # build
  g++ cmake ninja-build ccache pkg-config
  # fuzz targets (libFuzzer comes with clang's runtime libraries)
  clang libclang-rt-14-dev
  # libraries
  libboost1.74-dev libsqlite3-dev libpq-dev libhpdf-dev libzint-dev libqrencode-dev
  libpoppler-cpp-dev libpugixml-dev libkainjow-mustache-dev libpcre2-dev libicu-dev
  nlohmann-json3-dev libssl-dev libcurl4-openssl-dev libhowardhinnant-date-dev
  libgtest-dev libgmock-dev zlib1g-dev
  # servers and tools used by the tests and benchmarks
  postgresql poppler-utils zbar-tools python3-aiosmtpd wrk chromium openssl curl tzdata
  # precompressed static assets; the icon font cut down to the icons in use
  brotli gzip python3-fonttools python3-brotli
)
# `install.sh --bench` adds what the comparison point of the benchmark suite runs on.
if [ "${1:-}" = --bench ]; then
  PACKAGES+=(python3-fastapi python3-uvicorn python3-sqlalchemy python3-psycopg2 python3-httptools python3-uvloop)
fi
# Node.js may come from elsewhere than Debian (its own npm included); only add Debian's when absent.
if ! command -v node >/dev/null 2>&1; then
  PACKAGES+=(nodejs npm)
fi

as_root() {
  if [ "$(id -u)" -eq 0 ]; then
    "$@"
  elif command -v sudo >/dev/null 2>&1; then
    sudo "$@"
  else
    echo "install.sh: need root or sudo to run: $*" >&2
    exit 1
  fi
}

# Packages that dpkg does not report as installed ("ii"). One dpkg-query call for all of them;
# unknown names print nothing on stdout, so they count as missing.
missing_packages() {
  local installed
  installed=$(dpkg-query -W -f='${Package} ${db:Status-Abbrev}\n' "${PACKAGES[@]}" 2>/dev/null \
              | awk '$2 == "ii" { print $1 }' || true)
  local p
  for p in "${PACKAGES[@]}"; do
    grep -qxF -- "$p" <<<"$installed" || echo "$p"
  done
}

mapfile -t MISSING < <(missing_packages)
if [ "${#MISSING[@]}" -gt 0 ]; then
  echo "install.sh: installing ${MISSING[*]}"
  as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${MISSING[@]}"
  mapfile -t STILL < <(missing_packages)
  if [ "${#STILL[@]}" -gt 0 ]; then
    echo "install.sh: still missing after apt-get: ${STILL[*]}" >&2
    exit 1
  fi
fi

# npm packages. The stamp is written only after a successful npm ci, so a failed or interrupted
# install is retried on the next run.
STAMP=node_modules/.zorv-npm-ci
if [ -f package.json ] && [ -f package-lock.json ]; then
  if [ ! -d node_modules ] || [ ! -f "$STAMP" ] || [ package-lock.json -nt "$STAMP" ]; then
    echo "install.sh: npm ci"
    npm ci --no-audit --no-fund --loglevel=error
    touch "$STAMP"
  fi
fi

# The page benchmark's npm packages (Lighthouse), kept apart in bench/ so the tests never load them.
BENCH_STAMP=bench/node_modules/.zorv-npm-ci
if [ "${1:-}" = --bench ] && [ -f bench/package-lock.json ]; then
  if [ ! -f "$BENCH_STAMP" ] || [ bench/package-lock.json -nt "$BENCH_STAMP" ]; then
    echo "install.sh: npm ci (bench)"
    npm ci --prefix bench --no-audit --no-fund --loglevel=error
    touch "$BENCH_STAMP"
  fi
fi

if [ -f scripts/vendor.sh ]; then
  bash scripts/vendor.sh >/dev/null
fi
bash scripts/compress-static.sh
