#!/usr/bin/env bash
# Builds the release (build/) and sanitizer (build-asan/) configurations and runs every suite:
#   unit, api-sqlite, api-postgres            from build/
#   api-postgres-rls                          the PostgreSQL API tests again under row-level security
#                                             (ZORV_TEST_RLS=on: requests on a restricted role)
#   unit-asan, api-sqlite-asan, api-postgres-asan   from build-asan/ (ASan + UBSan, leaks on)
#   e2e, e2e-asan                             tests/e2e/smoke_test.py against each binary
#   fuzz                                      tests/fuzz/run.sh: libFuzzer targets (clang, build-fuzz/), 20 s each
#   ops                                       tests/ops/run.sh: backup/restore, the Debian package, two processes on PostgreSQL, row-level security, kill -9 rounds
#   e2e-wire, e2e-wire-asan                   tests/e2e/wire_test.py (misbehaving clients) against each binary
#   page-scripts                              scripts/check-page-scripts.sh (node --check, no inline scripts)
#   browser                                   node tests/browser/{run,dashboard,offline_write,offline_feedback,pages,construction,warehouse_counting,purchasing,lists,api_docs}.mjs (when present)
# The release suites start as soon as the release build is done, while the sanitizer build runs.
# One throw-away PostgreSQL cluster serves both api-postgres suites, each shard in a database
# of its own. Every suite writes a log under build/test-logs/; a PASS/FAIL line per suite and
# the log tail of each failing one are printed at the end; the exit status is non-zero when
# anything failed.
#
# Settings: JOBS (build parallelism, default: all cores), ZORV_TEST_SHARDS (GoogleTest shards
# per suite, default from the core count), ZORV_SUITE_TIMEOUT (seconds, default 2400),
# ZORV_BUILD_DIR and ZORV_ASAN_BUILD_DIR (default build and build-asan), ZORV_TEST_LOG_DIR
# (default build/test-logs).
set -uo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"

BUILD=${ZORV_BUILD_DIR:-build}
ASAN=${ZORV_ASAN_BUILD_DIR:-build-asan}
PY=/usr/bin/python3
[ -x "$PY" ] || PY=python3

free_port() {
  "$PY" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Internal: the browser suite. Starts the release server on a free port with a fresh database,
# runs the browser tests against it, stops the server.
if [ "${1:-}" = "__browser" ]; then
  dir=$(mktemp -d -t zorv-browser.XXXXXX)
  port=$(free_port)
  password="Br0wser-$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')!"
  env PORT="$port" DATABASE_URL="sqlite:///$dir/zorv_pcm.db" ADMIN_INITIAL_PASSWORD="$password" \
    "./$BUILD/zorv-pcm" >"$dir/server.log" 2>&1 </dev/null &
  server=$!
  stop_server() {
    kill -TERM "$server" 2>/dev/null
    for _ in $(seq 150); do kill -0 "$server" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$server" 2>/dev/null
    wait "$server" 2>/dev/null
  }
  finish() {
    stop_server
    echo "----- server output -----"
    tail -n 40 "$dir/server.log"
    rm -rf "$dir"
  }
  trap finish EXIT
  trap 'exit 143' TERM INT
  ready=""
  for _ in $(seq 600); do
    if curl -fsS -o /dev/null "http://127.0.0.1:$port/health" 2>/dev/null; then ready=1; break; fi
    kill -0 "$server" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$ready" ]; then
    echo "the server did not answer /health on port $port"
    exit 1
  fi
  status=0
  for script in tests/browser/run.mjs tests/browser/dashboard.mjs tests/browser/offline_write.mjs tests/browser/offline_feedback.mjs tests/browser/pages.mjs tests/browser/construction.mjs \
    tests/browser/warehouse_counting.mjs tests/browser/tool_crib.mjs tests/browser/reports.mjs tests/browser/purchasing.mjs \
    tests/browser/planning.mjs tests/browser/lists.mjs tests/browser/assistant.mjs tests/browser/api_docs.mjs; do
    [ -f "$script" ] || continue
    echo "== $script"
    BASE_URL="http://127.0.0.1:$port" ADMIN_PASSWORD="$password" node "$script" || status=1
  done
  exit $status
fi

JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}
SHARDS=${ZORV_TEST_SHARDS:-$(( JOBS / 4 ))}
[ "$SHARDS" -ge 1 ] 2>/dev/null || SHARDS=1
[ "$SHARDS" -le 4 ] || SHARDS=4
SUITE_TIMEOUT=${ZORV_SUITE_TIMEOUT:-2400}
LOG_DIR=${ZORV_TEST_LOG_DIR:-$ROOT/$BUILD/test-logs}
mkdir -p "$LOG_DIR"
rm -f "$LOG_DIR"/*.log

# Leak reports from system libraries that keep a process-wide cache until exit (fontconfig, loaded
# by poppler for text extraction) say nothing about this project's code.
LSAN_SUPP="$LOG_DIR/lsan-suppressions.txt"
printf '%s\n' 'leak:libfontconfig.so' >"$LSAN_SUPP"
ASAN_ENV=(ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
          "LSAN_OPTIONS=suppressions=$LSAN_SUPP:print_suppressions=0")

SUITES=()                 # in the order of the summary
declare -A PIDS=()        # suite -> pids of its jobs (each job is a process group of its own)
declare -A LOGS=()        # suite -> logs of its jobs
declare -A RESULT=()      # suite -> PASS | FAIL | SKIP
declare -A NOTE=()        # suite -> why it failed or was skipped without running
ALL_GROUPS=()
PG_DIR=""
PG_URL=""

cleanup() {
  local g
  for g in "${ALL_GROUPS[@]}"; do kill -TERM -- "-$g" 2>/dev/null; done
  if [ -n "$PG_DIR" ]; then scripts/pg-cluster.sh stop "$PG_DIR" || true; fi
}
trap cleanup EXIT
trap 'echo "interrupted"; exit 130' INT TERM

add_suite() { SUITES+=("$1"); }

# skip_suite NAME RESULT NOTE: a suite that does not run (FAIL when it should have, SKIP when
# it does not apply).
skip_suite() { add_suite "$1"; RESULT[$1]=$2; NOTE[$1]=$3; }

# start_job SUITE LOG CMD...: runs CMD in the background in a session of its own (so that it can
# be stopped with everything it started), under a time limit, output into LOG.
start_job() {
  local suite=$1 log=$2
  shift 2
  ZORV_JOB_LIMIT=$SUITE_TIMEOUT setsid bash -c '
      SECONDS=0; timeout --foreground -k 30 "$ZORV_JOB_LIMIT" "$@"; rc=$?
      [ $rc -eq 124 ] && echo "[time limit of $ZORV_JOB_LIMIT s reached]"
      echo "[exit status $rc after $SECONDS s]"; exit $rc' "$suite" "$@" >"$log" 2>&1 </dev/null &
  PIDS[$suite]+="$! "
  LOGS[$suite]+="$log "
  ALL_GROUPS+=("$!")
}

# gtest_suite SUITE BINARY [pg] [VAR=VALUE...]: the binary in SHARDS shards; with "pg", each
# shard gets a database of its own in the cluster.
gtest_suite() {
  local suite=$1 bin=$2
  shift 2
  local pg=""
  if [ "${1:-}" = pg ]; then pg=1; shift; fi
  add_suite "$suite"
  if [ -n "$pg" ] && [ -z "$PG_URL" ]; then
    RESULT[$suite]=FAIL; NOTE[$suite]="no PostgreSQL cluster"; return
  fi
  local i log url extra
  for ((i = 0; i < SHARDS; i++)); do
    log="$LOG_DIR/$suite.log"
    [ "$SHARDS" -eq 1 ] || log="$LOG_DIR/$suite.shard$i.log"
    extra=()
    if [ -n "$pg" ]; then
      local db="zorv_${suite//-/_}_$i"
      if ! psql -X -q -v ON_ERROR_STOP=1 "$PG_URL" -c "CREATE DATABASE $db" >>"$log" 2>&1; then
        RESULT[$suite]=FAIL; NOTE[$suite]="could not create database $db"; return
      fi
      url="${PG_URL%/*}/$db"
      extra=(ZORV_TEST_DB=postgres "ZORV_TEST_PG_URL=$url")
    fi
    start_job "$suite" "$log" env "$@" "${extra[@]}" \
      GTEST_TOTAL_SHARDS="$SHARDS" GTEST_SHARD_INDEX="$i" GTEST_COLOR=no "$bin"
  done
}

# build DIR NAME CMAKE_ARGS...: configure and build one tree; true when it built.
build() {
  local dir=$1 name=$2
  shift 2
  local log="$LOG_DIR/$name.log"
  echo "== $name: cmake + ninja in $dir/ (log $log)"
  local start=$SECONDS
  add_suite "$name"
  if cmake -S . -B "$dir" -G Ninja "$@" >"$log" 2>&1 && ninja -C "$dir" -j "$JOBS" >>"$log" 2>&1; then
    RESULT[$name]=PASS; NOTE[$name]="$(( SECONDS - start )) s"
    return 0
  fi
  RESULT[$name]=FAIL; NOTE[$name]="build failed"; LOGS[$name]="$log"
  return 1
}

start_pg() {
  local port attempt
  PG_DIR=$(mktemp -d -t zorv-pg.XXXXXX)
  for attempt in 1 2 3; do
    port=$(free_port)
    # Durability is of no use in a throw-away cluster; turning it off makes the tests faster.
    if PG_URL=$(PG_CLUSTER_OPTS="-c fsync=off -c synchronous_commit=off -c full_page_writes=off" \
                scripts/pg-cluster.sh start "$PG_DIR" "$port" 2>>"$LOG_DIR/postgres.log"); then
      echo "== PostgreSQL cluster on 127.0.0.1:$port"
      return 0
    fi
    PG_URL=""
  done
  echo "== PostgreSQL cluster did not start (see $LOG_DIR/postgres.log)"
  return 1
}

release_suites() {
  gtest_suite unit "$BUILD/unit_tests"
  gtest_suite api-sqlite "$BUILD/api_tests" ZORV_TEST_DB=sqlite
  gtest_suite api-postgres "$BUILD/api_tests" pg
  gtest_suite api-postgres-rls "$BUILD/api_tests" pg ZORV_TEST_RLS=on
  add_suite page-scripts
  start_job page-scripts "$LOG_DIR/page-scripts.log" scripts/check-page-scripts.sh
  add_suite e2e
  start_job e2e "$LOG_DIR/e2e.log" env ZORV_BIN="$ROOT/$BUILD/zorv-pcm" "$PY" tests/e2e/smoke_test.py
  add_suite fuzz
  start_job fuzz "$LOG_DIR/fuzz.log" env JOBS="$JOBS" tests/fuzz/run.sh
  add_suite ops
  local ops_url="" crash_url=""
  if [ -n "$PG_URL" ] && psql -X -q "$PG_URL" -c "CREATE DATABASE zorv_ops" -c "CREATE DATABASE zorv_crash" \
       >"$LOG_DIR/ops.log" 2>&1; then
    ops_url="${PG_URL%/*}/zorv_ops"
    crash_url="${PG_URL%/*}/zorv_crash"
  fi
  start_job ops "$LOG_DIR/ops.log" env ZORV_BIN="$ROOT/$BUILD/zorv-pcm" ZORV_TEST_PG_URL="$ops_url" \
    ZORV_CRASH_PG_URL="$crash_url" tests/ops/run.sh
  add_suite e2e-wire
  start_job e2e-wire "$LOG_DIR/e2e-wire.log" env ZORV_BIN="$ROOT/$BUILD/zorv-pcm" "$PY" tests/e2e/wire_test.py
  if [ -f tests/browser/run.mjs ]; then
    add_suite browser
    start_job browser "$LOG_DIR/browser.log" "$ROOT/scripts/run-tests.sh" __browser
  else
    skip_suite browser SKIP "tests/browser/run.mjs absent"
  fi
}

asan_suites() {
  gtest_suite unit-asan "$ASAN/unit_tests" "${ASAN_ENV[@]}"
  gtest_suite api-sqlite-asan "$ASAN/api_tests" "${ASAN_ENV[@]}" ZORV_TEST_DB=sqlite
  gtest_suite api-postgres-asan "$ASAN/api_tests" pg "${ASAN_ENV[@]}"
  add_suite e2e-asan
  start_job e2e-asan "$LOG_DIR/e2e-asan.log" env "${ASAN_ENV[@]}" \
    ZORV_BIN="$ROOT/$ASAN/zorv-pcm" "$PY" tests/e2e/smoke_test.py
  add_suite e2e-wire-asan
  start_job e2e-wire-asan "$LOG_DIR/e2e-wire-asan.log" env "${ASAN_ENV[@]}" \
    ZORV_BIN="$ROOT/$ASAN/zorv-pcm" "$PY" tests/e2e/wire_test.py
}

ASAN_SUITES="unit-asan api-sqlite-asan api-postgres-asan e2e-asan e2e-wire-asan"
if build "$BUILD" build-release -DCMAKE_BUILD_TYPE=Release; then
  start_pg
  echo "== release suites started"
  release_suites
  if build "$ASAN" build-asan -DCMAKE_BUILD_TYPE=Debug -DZORV_SANITIZE=ON; then
    echo "== sanitizer suites started"
    asan_suites
  else
    for s in $ASAN_SUITES; do skip_suite "$s" FAIL "sanitizer build failed"; done
  fi
else
  # A tree that does not build in release will not build with sanitizers either: save the time.
  for s in unit api-sqlite api-postgres api-postgres-rls e2e e2e-wire browser; do skip_suite "$s" FAIL "release build failed"; done
  for s in $ASAN_SUITES; do skip_suite "$s" FAIL "not built (release build failed)"; done
fi

# Collect the results.
for suite in "${SUITES[@]}"; do
  [ -n "${PIDS[$suite]:-}" ] || continue
  status=PASS
  [ "${RESULT[$suite]:-}" = FAIL ] && status=FAIL     # a shard that could not be started
  for pid in ${PIDS[$suite]}; do
    wait "$pid" || status=FAIL
  done
  RESULT[$suite]=$status
  # The slowest shard's time, from the job's last line.
  [ -n "${NOTE[$suite]:-}" ] || NOTE[$suite]=$(for log in ${LOGS[$suite]}; do tail -n 1 "$log"; done \
                 | sed -n 's/.*after \([0-9]*\) s\]$/\1/p' | sort -n | tail -n 1)" s"
done

echo
echo "== summary (logs in $LOG_DIR)"
failed=0
for suite in "${SUITES[@]}"; do
  printf '%-4s  %-18s %s\n' "${RESULT[$suite]}" "$suite" "${NOTE[$suite]:-}"
  [ "${RESULT[$suite]}" = FAIL ] && failed=$(( failed + 1 ))
done

for suite in "${SUITES[@]}"; do
  [ "${RESULT[$suite]}" = FAIL ] || continue
  for log in ${LOGS[$suite]:-}; do
    [ -f "$log" ] || continue
    # Only the shards that failed.
    tail -n 1 "$log" | grep -q 'exit status 0 after' && continue
    echo
    echo "----- $suite: last lines of $log -----"
    tail -n 60 "$log"
  done
done

echo
if [ "$failed" -gt 0 ]; then
  echo "$failed suite(s) failed"
  exit 1
fi
echo "all suites passed"
