#!/usr/bin/env bash
# Soak run: two hosts exchange ITEMS small items in each direction (1,000 by
# default, 2,000 in all) on their own timers, while host B is killed and
# started again twice. At the end every item must be delivered: once, or
# again when a kill cut the confirmation (then it is recorded twice), and
# none may be missing. Prints the counts, the duration and each process's
# peak memory. Needs a build (scripts/build.sh) and python3 for the reports.
#   bash bench/soak.sh [ITEMS]
set -euo pipefail
cd "$(dirname "$0")/.."
items=${1:-1000}
exe="$PWD/build/apps/datacourier/datacourier"
work=$(mktemp -d)
pida=""; pidb=""
trap 'kill $pida $pidb 2>/dev/null || true; rm -rf "$work"' EXIT
export DATACOURIER_TIMING="transfer=4000,watchdog=1000,closepause=0,finishpause=0,client=20"
export DATACOURIER_RECORD_CLOCK=/dev/null

source bench/twohosts.sh

sql() { python3 - "$work/$1/tvnDC.sqlite" "$2" <<'PY'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1], timeout=30)
cur = db.execute(sys.argv[2])
db.commit()
for row in cur.fetchall():
    print(*row)
PY
}
# Other programs queue items straight into the table.
queue() {
  python3 - "$work/$1/tvnDC.sqlite" "$2" "$items" <<'PY'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1], timeout=30)
db.executemany("INSERT INTO FileOut (CollID, DataType, Status, Actions, FileName, FileSize, SendTime, LocalPath, "
               "ReceiverID, RemotePath, \"Desc\", Priority) VALUES (0, 'COMMAND', 'RTS', 'RUN', ?, 0, "
               "datetime('now','localtime'), '', ?, '', 'soak', 100)",
               [("SOAK_%05d" % i, sys.argv[2]) for i in range(int(sys.argv[3]))])
db.commit()
PY
}
queue A B; queue B A

peak() { awk '/VmHWM/ {print $2}' "/proc/$1/status" 2>/dev/null || echo 0; }
start() { "$exe" --home "$work/$1" run --headless --no-maintenance >"$work/$1.out" 2>"$work/$1.err" & echo $!; }
pida=$(start A); pidb=$(start B)
peaks=()
began=$(date +%s)
restarts=0
while :; do
  sleep 2
  sent_a=$(sql A "SELECT count(*) FROM FileOut WHERE Status='SSS'")
  sent_b=$(sql B "SELECT count(*) FROM FileOut WHERE Status='SSS'")
  echo "  A sent $sent_a/$items, B sent $sent_b/$items"
  done_all=$(( sent_a == items && sent_b == items ))
  progress=$(( (sent_a + sent_b) * 3 / (2 * items) ))
  if (( restarts < 2 && progress > restarts && done_all == 0 )); then
    peaks+=("B(run $((restarts + 1))): $(peak "$pidb") kB")
    kill -9 "$pidb" 2>/dev/null || { echo "  B had ended by itself:"; tail -n 5 "$work/B.err"; }
    wait "$pidb" 2>/dev/null || true
    restarts=$((restarts + 1)); echo "  B killed and started again ($restarts)"
    pidb=$(start B)
  fi
  (( done_all )) && break
  (( $(date +%s) - began > 1800 )) && { echo "soak: not done after 30 minutes"; break; }
done
ended=$(date +%s)
peaks+=("A: $(peak "$pida") kB" "B(last run): $(peak "$pidb") kB")
kill "$pida" "$pidb" 2>/dev/null || true
wait || true

echo
echo "items per direction: $items, B restarted $restarts times, duration $((ended - began)) s"
for pair in "A B" "B A"; do
  set -- $pair
  total=$(sql "$2" "SELECT count(*) FROM FileIn WHERE SenderID='$1' AND FileName LIKE 'SOAK_%'")
  distinct=$(sql "$2" "SELECT count(DISTINCT FileName) FROM FileIn WHERE SenderID='$1' AND FileName LIKE 'SOAK_%'")
  sent=$(sql "$1" "SELECT count(*) FROM FileOut WHERE Status='SSS'")
  echo "$1 -> $2: sent (SSS) $sent, received $distinct distinct items, $((total - distinct)) delivered again, $((items - distinct)) missing"
done
echo "peak memory: ${peaks[*]}"
