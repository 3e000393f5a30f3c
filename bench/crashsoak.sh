#!/usr/bin/env bash
# Crash soak: hosts A and B send each other ITEMS file items (1 KB to 5 MB,
# random content, half each way) on their own timers while one of them,
# chosen at random, is killed with SIGKILL and started again KILLS times.
# Then both run undisturbed until nothing moves, and the script checks every
# item: arrived exactly once with identical bytes, or still listed as
# waiting. It prints lost / corrupted / duplicated / stuck / orphan counts
# and exits non-zero unless all of them are 0 (waiting items are allowed).
# Needs a build (scripts/build.sh) and python3. Not part of the test run.
#   bash bench/crashsoak.sh [ITEMS] [KILLS]
set -euo pipefail
cd "$(dirname "$0")/.."
items=${1:-2000}
kills=${2:-400}
exe="$PWD/build/apps/datacourier/datacourier"
work=$(mktemp -d)
declare -A pid
trap 'kill -9 ${pid[A]:-} ${pid[B]:-} 2>/dev/null || true; rm -rf "$work"' EXIT
export DATACOURIER_TIMING="transfer=3000,connect=1000,final=10000,watchdog=1000,closepause=0,finishpause=0,client=50"
export DATACOURIER_RECORD_CLOCK=/dev/null

source bench/twohosts.sh

# The items: files of random size and content, queued straight into the
# table as other programs of the installation do.
python3 - "$work" "$items" <<'PY'
import os, random, sqlite3, sys
work, items = sys.argv[1], int(sys.argv[2])
random.seed(7)
for sender, receiver in (("A", "B"), ("B", "A")):
    src = os.path.join(work, "src" + sender)
    os.makedirs(src)
    rows = []
    for i in range(items // 2):
        size = int(1024 * (5 * 1024) ** random.random())  # 1 KB to 5 MB, evenly on a log scale
        name = "%s_%05d.bin" % (sender, i)
        with open(os.path.join(src, name), "wb") as f:
            f.write(os.urandom(size))
        rows.append((name, size, src, receiver))
    db = sqlite3.connect(os.path.join(work, sender, "tvnDC.sqlite"), timeout=30)
    db.executemany("INSERT INTO FileOut (CollID, DataType, Status, Actions, FileName, FileSize, SendTime, LocalPath, "
                   "ReceiverID, RemotePath, \"Desc\", Priority) VALUES (0, 'DATA', 'RTS', '', ?, ?, "
                   "datetime('now','localtime'), ?, ?, '.', 'soak', 100)", rows)
    db.commit()
PY

start() { "$exe" --home "$work/$1" run --headless --no-maintenance >>"$work/$1.out" 2>&1 & pid[$1]=$!; }
start A; start B
began=$(date +%s)
for ((k = 1; k <= kills; k++)); do
  sleep "$(python3 -c 'import random; print(round(random.uniform(0.3, 2.5), 2))')"
  h=$([[ $((RANDOM % 2)) == 0 ]] && echo A || echo B)
  kill -9 "${pid[$h]}" 2>/dev/null || true
  wait "${pid[$h]}" 2>/dev/null || true
  start "$h"
  (( k % 50 == 0 )) && echo "  $k kills, $(( $(date +%s) - began )) s"
done
echo "  kills done after $(( $(date +%s) - began )) s; letting both finish"
sent() { python3 -c "import sqlite3,sys; print(sqlite3.connect(sys.argv[1]).execute(\"SELECT count(*) FROM FileOut WHERE Status IN ('SSS','RJT')\").fetchone()[0])" "$work/$1/tvnDC.sqlite"; }
last=-1; still=0
while (( still < 30 )); do
  sleep 2
  now=$(( $(sent A) + $(sent B) ))
  (( now == items )) && break
  if (( now == last )); then still=$((still + 1)); else still=0; fi
  last=$now
done
kill "${pid[A]}" "${pid[B]}" 2>/dev/null || true
wait || true
ended=$(date +%s)

python3 - "$work" "$items" "$kills" "$((ended - began))" <<'PY'
import hashlib, os, sqlite3, sys
work, items, kills, seconds = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()
lost = corrupted = duplicated = stuck = waiting = delivered = 0
orphans = []
for sender, receiver in (("A", "B"), ("B", "A")):
    out = sqlite3.connect(os.path.join(work, sender, "tvnDC.sqlite"))
    inn = sqlite3.connect(os.path.join(work, receiver, "tvnDC.sqlite"))
    received = {}
    for fid, name, status in inn.execute("SELECT SenderFileID, FileName, Status FROM FileIn WHERE SenderID = ?", (sender,)):
        received.setdefault(fid, []).append((name, status))
    for fid, name, status in out.execute("SELECT FileID, FileName, Status FROM FileOut"):
        got = [r for r in received.get(fid, []) if r[1] == "RDS"]
        placed = os.path.join(work, receiver, "DataTransfer", name)
        if len(got) > 1:
            duplicated += 1
        if status in ("RTS", "RJT"):
            waiting += 1
        elif status == "RGS":
            stuck += 1
        elif status == "SSS":
            if not got or not os.path.exists(placed):
                lost += 1
            elif digest(placed) != digest(os.path.join(work, "src" + sender, name)):
                corrupted += 1
            else:
                delivered += 1
        else:
            lost += 1
    for leftover in os.listdir(os.path.join(work, sender, "temp")):
        if leftover.startswith("FILEID") or leftover.endswith(".zip") or leftover.startswith(".dc-receiving"):
            orphans.append(os.path.join(sender, "temp", leftover))
    for entry in os.listdir(os.path.join(work, receiver, "DataTransfer")):
        if entry.startswith(".dc-receiving"):
            orphans.append(os.path.join(receiver, "DataTransfer", entry))
print()
print("items %d, kills %s, %s s" % (items, kills, seconds))
print("delivered %d, waiting %d, lost %d, corrupted %d, duplicated %d, stuck %d, orphan files %d"
      % (delivered, waiting, lost, corrupted, duplicated, stuck, len(orphans)))
for o in orphans[:10]:
    print("  orphan:", o)
sys.exit(0 if lost == corrupted == duplicated == stuck == len(orphans) == 0 else 1)
PY
