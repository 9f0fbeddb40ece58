#!/usr/bin/env bash
# The operations tests against one server binary (ZORV_BIN): backup and restore, the Debian
# package, two processes on one PostgreSQL database (ZORV_TEST_PG_URL). Each runs; the status
# is non-zero when any failed.
cd "$(dirname "${BASH_SOURCE[0]}")" || exit 1
status=0
for t in backup_test.py package_test.py multiprocess_test.py; do
  echo "== $t"
  /usr/bin/python3 "$t" || status=1
done
exit $status
