#!/bin/sh
# Reserving NODE IDs in a ledger holding 65,536 records for the NET ID, on a
# SQLite file and on a throw-away PostgreSQL server (tests/pg-server.sh).
#   bench/bench-ledger.sh [build folder (build)]
# Prints figures and the machine's load; asserts nothing. The SQLite file is
# measured twice: in memory (/dev/shm, where a synchronous write costs
# nothing, so the figure is the ledger's own work) and on the disk.
set -eu
cd "$(dirname "$0")/.."
build=${1:-build}
cmake --build "$build" --target bench_ledger >/dev/null
tmp=$(mktemp -d)
shm=$(mktemp -d /dev/shm/netmod-bench.XXXXXX)
info=$tmp/pg.info
trap 'tests/pg-server.sh stop "$info"; rm -rf "$tmp" "$shm"' EXIT
tests/pg-server.sh start "$info" >/dev/null
. "$info"
psql -q -h "$dir" -p "$port" -U "$user" -d postgres -c 'CREATE DATABASE bench'
uptime
PGPASSWORD=$password "$build/bench/bench_ledger" "$shm/ledger.sqlite" "$tmp/ledger.sqlite" \
    "postgresql://$user@127.0.0.1:$port/bench"
uptime
