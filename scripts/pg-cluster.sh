#!/usr/bin/env bash
# Throw-away PostgreSQL cluster on 127.0.0.1, for tests and benchmarks.
#
#   scripts/pg-cluster.sh start DIR PORT   initdb into DIR/data (trust auth, UTF-8), start it on
#                                          127.0.0.1:PORT with its socket in DIR; prints the URL
#                                          postgresql://postgres@127.0.0.1:PORT/postgres
#   scripts/pg-cluster.sh stop DIR [PORT]  stop the cluster (fast) and remove DIR
#
# DIR is created when missing and must be a folder of its own (typically from mktemp -d).
# Extra server options can be given in PG_CLUSTER_OPTS (for example "-c fsync=off").
# As root, the server runs as the user postgres (runuser); otherwise as the calling user.
set -euo pipefail

usage() { sed -n '2,11p' "$0" >&2; exit 2; }

cmd=${1:-}
dir=${2:-}
port=${3:-}
[ -n "$cmd" ] && [ -n "$dir" ] || usage

PGBIN=${PGBIN:-$(pg_config --bindir 2>/dev/null || true)}
if [ ! -x "$PGBIN/initdb" ]; then
  # pg_config comes from libpq-dev; fall back to the newest server Debian installed.
  PGBIN=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1 || true)
fi
[ -x "$PGBIN/initdb" ] || { echo "pg-cluster.sh: initdb not found (install postgresql)" >&2; exit 1; }

as_pg() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

case $cmd in
  start)
    [ -n "$port" ] || usage
    mkdir -p "$dir"
    dir=$(cd "$dir" && pwd)
    if [ "$(id -u)" -eq 0 ]; then
      chown postgres:postgres "$dir"
    fi
    chmod 700 "$dir"
    touch "$dir/.pg-cluster"     # tells stop that this folder is ours to remove
    if ! as_pg test -w "$dir"; then
      echo "pg-cluster.sh: the server user cannot write to $dir (are its parent folders traversable?)" >&2
      exit 1
    fi
    if [ ! -s "$dir/data/PG_VERSION" ]; then
      if ! out=$(as_pg "$PGBIN/initdb" -D "$dir/data" -U postgres -A trust -E UTF8 --locale=C.UTF-8 2>&1); then
        echo "$out" >&2
        exit 1
      fi
    fi
    # shellcheck disable=SC2086  # PG_CLUSTER_OPTS is a list of options
    if ! as_pg "$PGBIN/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
         -o "-c listen_addresses=127.0.0.1 -p $port -k $dir -c max_connections=300 ${PG_CLUSTER_OPTS:-}" \
         start >/dev/null; then
      echo "pg-cluster.sh: the server did not start; its log:" >&2
      tail -n 20 "$dir/server.log" >&2 || true
      exit 1
    fi
    echo "postgresql://postgres@127.0.0.1:$port/postgres"
    ;;
  stop)
    [ -d "$dir" ] || exit 0
    dir=$(cd "$dir" && pwd)
    if [ -s "$dir/data/postmaster.pid" ]; then
      as_pg "$PGBIN/pg_ctl" -D "$dir/data" -m fast -w -t 60 stop >/dev/null 2>&1 || {
        # pg_ctl could not stop it: end the postmaster by its own pid, once.
        pid=$(head -n 1 "$dir/data/postmaster.pid" 2>/dev/null || true)
        if [ -n "$pid" ]; then kill -QUIT "$pid" 2>/dev/null || true; sleep 1; fi
      }
    fi
    # Remove only a folder that start prepared.
    if [ -e "$dir/.pg-cluster" ] || [ -z "$(ls -A "$dir")" ]; then
      rm -rf "$dir"
    else
      echo "pg-cluster.sh: $dir does not look like a cluster folder; left in place" >&2
    fi
    ;;
  *)
    usage
    ;;
esac
