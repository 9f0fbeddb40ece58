#!/usr/bin/env bash
# The operations tests against one server binary (ZORV_BIN): backup and restore, the Debian
# package, two processes on one PostgreSQL database (ZORV_TEST_PG_URL), the server under
# row-level security (a database of its own on that server), and the kill -9
# rounds on SQLite and on PostgreSQL (ZORV_CRASH_PG_URL, an empty database of its own). Each
# runs; the status is non-zero when any failed.
cd "$(dirname "${BASH_SOURCE[0]}")" || exit 1
status=0
for t in backup_test.py package_test.py multiprocess_test.py row_security_test.py; do
  echo "== $t"
  /usr/bin/python3 "$t" || status=1
done
echo "== crash_test.py (SQLite)"
env -u ZORV_TEST_PG_URL /usr/bin/python3 crash_test.py || status=1
if [ -n "${ZORV_CRASH_PG_URL:-}" ]; then
  echo "== crash_test.py (PostgreSQL)"
  ZORV_TEST_PG_URL="$ZORV_CRASH_PG_URL" CRASH_ROUNDS=3 /usr/bin/python3 crash_test.py || status=1
fi
exit $status
