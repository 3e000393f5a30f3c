#!/usr/bin/env bash
# DataCourier against scp on loopback, the same files both ways:
#   - a 2-byte item: `datacourier send-next` from host A (not running, the
#     command does the work itself) to host B (running) against
#     `scp` of the same file to an sshd of this script's own; median of 3;
#   - a 400 MB file of random bytes (MB = 10^6 bytes), once each.
# Each time is the whole command: connection, handshake, transfer, answer.
# openssh-server and openssh-client are installed with apt-get when missing
# (for this benchmark only). The sshd runs as the current user on a free
# loopback port with a configuration, keys and authorized key in a
# temporary folder; no system configuration is read or changed (as root,
# sshd needs its privilege separation folder /run/sshd, made if missing).
#   bash bench/scp_compare.sh [BUILD_DIR]      (build by default; SCP_COMPARE_MB=400)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
exe="$PWD/$build/apps/datacourier/datacourier"
mb=${SCP_COMPARE_MB:-400}
[[ -x "$exe" ]] || { echo "scp_compare: no $exe; build it first (scripts/build.sh)" >&2; exit 1; }

as_root() { if [[ $(id -u) -eq 0 ]]; then "$@"; else sudo "$@"; fi; }
need=()
command -v scp >/dev/null || need+=(openssh-client)
[[ -x /usr/sbin/sshd ]] || need+=(openssh-server)
if ((${#need[@]})); then
  echo "scp_compare: installing ${need[*]} for this benchmark..." >&2
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null
fi

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
now() { date +%s%N; }
secs() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", (b - a) / 1e9 }'; }
median3() { printf '%s\n' "$@" | sort -g | sed -n 2p; }

# Hosts A and B knowing each other; no outside address lookups.
source bench/twohosts.sh
for h in A B; do
  dc "$h" config set ExtIPSiteURL0 '' >/dev/null
  dc "$h" config set ExtIPSiteURL1 '' >/dev/null
done
"$exe" --home "$work/B" run --headless --no-maintenance >"$work/B.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 300); do grep -q "started:" "$work/B.log" 2>/dev/null && break; sleep 0.1; done
grep -q "started:" "$work/B.log" || { echo "scp_compare: host B did not start:" >&2; cat "$work/B.log" >&2; exit 1; }

# sshd of our own.
mkdir -p "$work/ssh" "$work/scp-in"
ssh-keygen -q -t ed25519 -N '' -f "$work/ssh/host_key"
ssh-keygen -q -t ed25519 -N '' -f "$work/ssh/client_key"
cp "$work/ssh/client_key.pub" "$work/ssh/authorized_keys"
sshport=$(port)
cat >"$work/ssh/sshd_config" <<EOF
Port $sshport
ListenAddress 127.0.0.1
HostKey $work/ssh/host_key
PidFile $work/ssh/sshd.pid
AuthorizedKeysFile $work/ssh/authorized_keys
StrictModes no
UsePAM no
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
Subsystem sftp /usr/lib/openssh/sftp-server
EOF
if [[ $(id -u) -eq 0 && ! -d /run/sshd ]]; then mkdir -p /run/sshd && chmod 0755 /run/sshd; fi
/usr/sbin/sshd -D -e -f "$work/ssh/sshd_config" 2>"$work/ssh/sshd.log" &
pids+=($!)
ssh_opts=(-i "$work/ssh/client_key" -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o BatchMode=yes
          -o LogLevel=ERROR)
user=$(id -un)
for _ in $(seq 1 100); do
  ssh "${ssh_opts[@]}" -p "$sshport" "$user@127.0.0.1" true 2>/dev/null && break
  sleep 0.1
done
ssh "${ssh_opts[@]}" -p "$sshport" "$user@127.0.0.1" true || { echo "scp_compare: sshd refused:" >&2; cat "$work/ssh/sshd.log" >&2; exit 1; }

send_next() { # FILE: queues it at A and times A's send-next; prints seconds
  dc A queue add --to B --file "$1" >/dev/null
  local t0 t1
  t0=$(now)
  dc A send-next >/dev/null 2>&1 || { echo "scp_compare: send-next failed" >&2; exit 1; }
  t1=$(now)
  secs "$t0" "$t1"
}
scp_time() { # FILE: prints seconds
  local t0 t1
  t0=$(now)
  scp -q "${ssh_opts[@]}" -P "$sshport" "$1" "$user@127.0.0.1:$work/scp-in/"
  t1=$(now)
  secs "$t0" "$t1"
}

printf 'xy' >"$work/two.bin"
echo "scp_compare: writing $mb MB of random bytes..." >&2
head -c $((mb * 1000 * 1000)) /dev/urandom >"$work/big.bin"
# First contact (keys learned) and the first ssh login are not measured.
send_next "$work/two.bin" >/dev/null
scp_time "$work/two.bin" >/dev/null

echo "scp_compare: the 2-byte item, 3 times each..." >&2
dcs=(); scps=()
for _ in 1 2 3; do
  dcs+=("$(send_next "$work/two.bin")")
  scps+=("$(scp_time "$work/two.bin")")
done
dc_small=$(median3 "${dcs[@]}"); scp_small=$(median3 "${scps[@]}")

echo "scp_compare: the $mb MB file..." >&2
dc_big=$(send_next "$work/big.bin")
cmp -s "$work/big.bin" "$work/B/DataTransfer/big.bin" || { echo "scp_compare: the received file differs" >&2; exit 1; }
rm -f "$work/B/DataTransfer/big.bin"
scp_big=$(scp_time "$work/big.bin")
cmp -s "$work/big.bin" "$work/scp-in/big.bin" || { echo "scp_compare: scp's copy differs" >&2; exit 1; }

awk -v ds="$dc_small" -v ss="$scp_small" -v db="$dc_big" -v sb="$scp_big" -v mb="$mb" 'BEGIN {
  printf "\n%-28s %18s %12s %22s\n", "", "datacourier", "scp", "datacourier / scp"
  printf "%-28s %16.3f s %10.3f s %22.2f\n", "2-byte item (median of 3)", ds, ss, ds / ss
  printf "%-28s %16.3f s %10.3f s %22.2f\n", mb " MB file", db, sb, db / sb
  printf "%-28s %13.1f MB/s %7.1f MB/s\n", "", mb / db, mb / sb
}'
