#!/usr/bin/env bash
# Load benchmark of the real server with wrk: builds the release binary, then for each database
# (a fresh SQLite file; a throw-away PostgreSQL cluster) starts build/zorv-pcm, logs in as admin,
# runs every mix and prints one table. See bench/README.md.
#
# Settings (environment): DBS="sqlite postgres", MIXES="health me write write-keyed", THREADS=4, CONNECTIONS=64,
# DURATION=10s, WARMUP=2s (0 for none), KEEP=1 keeps the temp folder (server and wrk output),
# ZORV_BUILD_DIR=build (the release build folder).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"

DBS=${DBS:-sqlite postgres}
MIXES=${MIXES:-health me write write-keyed}
THREADS=${THREADS:-4}
CONNECTIONS=${CONNECTIONS:-64}
DURATION=${DURATION:-10s}
WARMUP=${WARMUP:-2s}
BUILD=${ZORV_BUILD_DIR:-build}
PY=/usr/bin/python3
[ -x "$PY" ] || PY=python3

# A mix is a route and how wrk drives it: "PATH LUA-SCRIPT" (script "-" for none). Scripts get
# the admin token as their first argument. Add a mix here and name it in MIXES.
mix_spec() {
  case $1 in
    health) echo "/health -" ;;
    me)     echo "/api/admin/auth/me bench/auth.lua" ;;
    write)  echo "/api/sync/bulk bench/write.lua" ;;
    write-keyed) echo "/api/sync/bulk bench/write_keyed.lua" ;;
    *) echo "bench: unknown mix '$1'" >&2; return 1 ;;
  esac
}

for mix in $MIXES; do mix_spec "$mix" >/dev/null || exit 2; done

TMP=$(mktemp -d -t zorv-bench.XXXXXX)
SERVER_PID=""
PG_DIR=""
stop_server() {
  [ -n "$SERVER_PID" ] || return 0
  kill -TERM "$SERVER_PID" 2>/dev/null || true
  for _ in $(seq 150); do kill -0 "$SERVER_PID" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$SERVER_PID" 2>/dev/null || true
  wait "$SERVER_PID" 2>/dev/null || true
  SERVER_PID=""
}
stop_pg() {
  [ -n "$PG_DIR" ] || return 0
  scripts/pg-cluster.sh stop "$PG_DIR" || true
  PG_DIR=""
}
cleanup() {
  stop_server
  stop_pg
  if [ "${KEEP:-}" = 1 ]; then echo "bench: output kept in $TMP"; else rm -rf "$TMP"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

free_port() {
  "$PY" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

echo "bench: building release (log $TMP/build.log)"
if ! { cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release && ninja -C "$BUILD" -j "$(nproc)" all bench_sheet; } \
     >"$TMP/build.log" 2>&1; then
  tail -n 40 "$TMP/build.log"
  echo "bench: build failed" >&2
  exit 1
fi
SHEETS=$("./$BUILD/bench_sheet" 300)

# start_server DB_URL LABEL: starts the server binary and waits for /health; sets PORT_IN_USE.
start_server() {
  local url=$1 label=$2
  PORT_IN_USE=$(free_port)
  PASSWORD="Bench-$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')1!"
  env PORT="$PORT_IN_USE" DATABASE_URL="$url" ADMIN_INITIAL_PASSWORD="$PASSWORD" \
    "./$BUILD/zorv-pcm" >"$TMP/server-$label.log" 2>&1 </dev/null &
  SERVER_PID=$!
  for _ in $(seq 600); do
    curl -fsS -o /dev/null "http://127.0.0.1:$PORT_IN_USE/health" 2>/dev/null && return 0
    kill -0 "$SERVER_PID" 2>/dev/null || break
    sleep 0.1
  done
  tail -n 20 "$TMP/server-$label.log" >&2
  echo "bench: the server on $label did not become ready" >&2
  return 1
}

login_token() {
  curl -fsS -H 'Content-Type: application/json' \
    -d "{\"username\":\"admin\",\"password\":\"$PASSWORD\"}" \
    "http://127.0.0.1:$PORT_IN_USE/api/admin/auth/login" \
  | "$PY" -c 'import json, sys; print(json.load(sys.stdin)["token"])'
}

# run_wrk OUT PATH SCRIPT TOKEN DURATION
run_wrk() {
  local out=$1 path=$2 script=$3 token=$4 duration=$5
  local args=(-t "$THREADS" -c "$CONNECTIONS" -d "$duration" --timeout 10s --latency)
  [ "$script" = - ] || args+=(-s "$script")
  timeout 600 wrk "${args[@]}" "http://127.0.0.1:$PORT_IN_USE$path" -- "$token" >"$out" 2>&1
}

# One row from wrk's report: requests/s, p50, p99, errors (non-2xx/3xx answers + socket errors).
parse_wrk() {
  awk '
    /Requests\/sec:/            { rps = $2 }
    $1 == "50%"                 { p50 = $2 }
    $1 == "99%"                 { p99 = $2 }
    /Non-2xx or 3xx responses:/ { errors += $NF }
    /Socket errors:/            { gsub(/,/, ""); errors += $4 + $6 + $8 + $10 }
    / requests in /             { total = $1 }
    END { printf "%s|%s|%s|%d/%s\n", rps, p50, p99, errors, total }' "$1"
}

ROWS=()
for db in $DBS; do
  case $db in
    sqlite)
      mkdir -p "$TMP/sqlite"
      url="sqlite:///$TMP/sqlite/zorv_pcm.db" ;;
    postgres)
      PG_DIR=$(mktemp -d -t zorv-bench-pg.XXXXXX)
      url=$(scripts/pg-cluster.sh start "$PG_DIR" "$(free_port)") ;;
    *) echo "bench: unknown database '$db'" >&2; exit 2 ;;
  esac
  echo "bench: $db"
  start_server "$url" "$db"
  token=$(login_token)
  for mix in $MIXES; do
    read -r path script < <(mix_spec "$mix")
    if [ "$WARMUP" != 0 ]; then
      run_wrk "$TMP/wrk-$db-$mix-warmup.txt" "$path" "$script" "$token" "$WARMUP" || true
    fi
    echo "bench:   $mix ($path), $DURATION"
    if run_wrk "$TMP/wrk-$db-$mix.txt" "$path" "$script" "$token" "$DURATION"; then
      ROWS+=("$db|$mix $path|$(parse_wrk "$TMP/wrk-$db-$mix.txt")")
    else
      cat "$TMP/wrk-$db-$mix.txt" >&2
      ROWS+=("$db|$mix $path|failed|-|-|-")
    fi
  done
  stop_server
  stop_pg
done

echo
echo "wrk -t$THREADS -c$CONNECTIONS -d$DURATION, $(nproc) cores, $(date -u +%Y-%m-%dT%H:%M:%SZ)"
{
  echo "database|route|requests/s|p50|p99|errors/requests"
  printf '%s\n' "${ROWS[@]}"
} | column -t -s '|'
echo
echo "$SHEETS"
