#!/usr/bin/env bash
# Takes the pictures of the windows in docs/screenshots/ under a virtual X
# display of 1366×768 with a window manager (openbox), as a clerk's laptop
# shows them: two hosts (HQ and a branch) exchange items, and the HQ host's
# windows are saved from the screen while a large item is on its way to the
# branch; the main window once more in branch-by-branch mode.
#   scripts/screenshots.sh [OUTPUT_DIR]      default docs/screenshots
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
out="$(realpath -m "${1:-docs/screenshots}")"
mkdir -p "$out"

bash scripts/install-deps.sh
need=()
for p in xvfb xauth python3 openbox; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || need+=("$p")
done
if [[ ${#need[@]} -gt 0 ]]; then
  sudo=""; [[ $(id -u) -ne 0 ]] && sudo="sudo"
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${need[@]}"
fi
bash scripts/build.sh -DDATACOURIER_GUI=ON -DDATACOURIER_TESTS=OFF -DDATACOURIER_BENCH=OFF
cmake --build build --target dc_screenshots
exe="$root/build/apps/datacourier/datacourier"
shots="$root/build/tools/screenshots/dc_screenshots"

work="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

hq="$work/hq"; br="$work/branch"
hq_port=17801; br_port=17802
"$exe" --home "$hq" init --host-id HQ --host-name "دفتر مرکزی تهران" --port $hq_port >/dev/null
"$exe" --home "$br" init --host-id BRANCH03 --host-name "شعبه سه - اصفهان" --port $br_port >/dev/null
"$exe" --home "$hq" host add BRANCH03 "شعبه سه - اصفهان" 127.0.0.1 $br_port
"$exe" --home "$hq" host add BRANCH05 "شعبه پنج - تبريز" 127.0.0.1 17805
"$exe" --home "$br" host add HQ "دفتر مرکزی تهران" 127.0.0.1 $hq_port
"$exe" --home "$hq" config set TransferInvervalInSecond 1
"$exe" --home "$hq" config set AutoApplyReceivedFiles false

# The address providers: a local page that answers with a documentation
# address, so the windows show one without reaching the internet.
mkdir -p "$work/web/ip"
printf '203.0.113.24' > "$work/web/ip/index.html"
python3 -m http.server 17880 --bind 127.0.0.1 --directory "$work/web" >/dev/null 2>&1 &
pids+=($!)
"$exe" --home "$hq" config set ExtIPSiteURL0 "http://127.0.0.1:17880/ip"
"$exe" --home "$hq" config set ExtIPSiteURL1 ""

# Items the branch sends to HQ: they fill HQ's received list.
mkdir -p "$work/branch-out"
for name in "فروش-روزانه" "موجودي-انبار" "قيمت-ها"; do
  head -c 40000 /dev/urandom > "$work/branch-out/$name.dat"
  "$exe" --home "$br" queue add --to HQ --file "$work/branch-out/$name.dat" --desc "$name" >/dev/null
done
"$exe" --home "$hq" run --headless --no-maintenance 2>/dev/null &
hq_pid=$!
pids+=($hq_pid)
sleep 2
for _ in 1 2 3; do "$exe" --home "$br" send-next >/dev/null 2>&1 || true; done
kill $hq_pid; wait $hq_pid 2>/dev/null || true

# HQ's queue: a large item first, then a few small ones and two commands.
"$exe" --home "$br" run --headless --no-maintenance 2>/dev/null &
pids+=($!)
mkdir -p "$hq/outbox"
head -c 300000000 /dev/urandom > "$hq/outbox/backup-1405.bak"
"$exe" --home "$hq" queue add --to BRANCH03 --file "$hq/outbox/backup-1405.bak" --desc "پشتيبان ماهانه" --priority 50 >/dev/null
for i in 1 2 3; do
  head -c $((i * 120000)) /dev/urandom > "$hq/outbox/price-list-$i.xml"
  "$exe" --home "$hq" queue add --to BRANCH03 --file "$hq/outbox/price-list-$i.xml" --desc "ليست قيمت $i" >/dev/null
  "$exe" --home "$hq" queue add --to BRANCH05 --command "SEND_DATA;12;2026" --desc "درخواست اطلاعات $i" >/dev/null
done
sleep 1

on_display() {
  xvfb-run -a -s "-screen 0 1366x768x24" bash -c 'openbox >/dev/null 2>&1 & sleep 1; "$@"' _ "$@" 2>&1 \
    | grep -v XDG_RUNTIME_DIR
}
on_display "$shots" --home "$hq" --out "$out"
"$exe" --home "$hq" config set ClientByClientTransfer true >/dev/null
on_display "$shots" --home "$hq" --out "$out" --wait-ms 20000 --main-window-as main-window-branch-by-branch.png
echo "Pictures in $out"
