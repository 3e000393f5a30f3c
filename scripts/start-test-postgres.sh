#!/usr/bin/env bash
# Starts the machine's PostgreSQL cluster (creating one if there is none)
# and makes sure the test role exists. Prints the connection text that the
# tests read from DATACOURIER_TEST_PG. The tests create and drop their own
# databases; nothing else on the server is touched.
set -euo pipefail

as_postgres() {
  if [[ $(id -u) -eq 0 ]]; then runuser -u postgres -- "$@"; else sudo -u postgres "$@"; fi
}
as_root() {
  if [[ $(id -u) -eq 0 ]]; then "$@"; else sudo "$@"; fi
}

if [[ -z "$(pg_lsclusters -h 2>/dev/null)" ]]; then
  version=$(ls /usr/lib/postgresql | sort -V | tail -n 1)
  as_root pg_createcluster "$version" main >/dev/null
fi
read -r version cluster port status _ < <(pg_lsclusters -h | head -n 1)
if [[ "$status" != online* ]]; then
  as_root pg_ctlcluster "$version" "$cluster" start
fi
for _ in $(seq 1 30); do
  as_postgres psql -p "$port" -qAtc "SELECT 1" >/dev/null 2>&1 && break
  sleep 1
done
if ! as_postgres psql -p "$port" -qAtc "SELECT 1 FROM pg_roles WHERE rolname = 'dctest'" | grep -q 1; then
  as_postgres psql -p "$port" -qc "CREATE ROLE dctest LOGIN CREATEDB PASSWORD 'dctest'" >/dev/null
fi
echo "host=127.0.0.1 port=$port user=dctest password=dctest"
