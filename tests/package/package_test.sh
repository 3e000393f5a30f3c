#!/usr/bin/env bash
# The Debian package as an administrator meets it: its control fields and
# files, lintian, and the installed unit's own ExecStart line run under a
# stand-in for systemd's notify socket and journal stream. As root on a
# machine without systemd it is also installed, removed and purged for real.
#   package_test.sh DEB VERSION GUI(0|1) MANPAGE(0|1)
set -uo pipefail

deb=$1 version=$2 gui=$3 manpage=$4

passed=0 failed=0 skipped=0
pass() { passed=$((passed + 1)); echo "ok      $1"; }
fail() { failed=$((failed + 1)); echo "FAILED  $1"; }
skip() { skipped=$((skipped + 1)); echo "skipped $1"; }
check() { # check DESCRIPTION COMMAND...
    local what=$1; shift
    if "$@"; then pass "$what"; else fail "$what"; return 1; fi
}
finish() {
    echo "package_test: $passed passed, $failed failed, $skipped skipped"
    [[ $failed -eq 0 ]]
    exit
}

work=$(mktemp -d /tmp/dc-package-test.XXXXXX)
daemon_pid=
listener_pid=
cleanup() {
    [[ -n $daemon_pid ]] && kill -KILL "$daemon_pid" 2>/dev/null
    [[ -n $listener_pid ]] && kill "$listener_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# Waits up to $1 seconds for the command to succeed.
wait_for() {
    local seconds=$1; shift
    local until=$((SECONDS + seconds))
    while ((SECONDS < until)); do
        "$@" && return 0
        sleep 0.2
    done
    "$@"
}

free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

if [[ ! -f $deb ]]; then
    fail "the package $deb exists (build the 'package' target first)"
    finish
fi
pass "the package is named $(basename "$deb")"

# --- Control fields -------------------------------------------------------
field() { dpkg-deb -f "$deb" "$1"; }
check "Package is datacourier" test "$(field Package)" = datacourier
check "Version is the project's ($version)" test "$(field Version)" = "$version"
depends=$(field Depends)
echo "        Depends: $depends"
# One package name a line, versions dropped.
depends_names=$(sed -e 's/ *([^)]*)//g' -e 's/, */\n/g' <<<"$depends")
needed=(libc6 libstdc++6 libqt6core6 libqt6network6 libqt6sql6 libzip4 libzstd1 libssl3 libsystemd0
        adduser libqt6sql6-sqlite)
[[ $gui == 1 ]] && needed+=(libqt6widgets6)
for name in "${needed[@]}"; do
    check "Depends names $name" grep -qxF "$name" <<<"$depends_names"
done

# --- Files ----------------------------------------------------------------
listing=$(dpkg-deb -c "$deb")
has() { grep -qE "[[:space:]]\\.$1\$" <<<"$listing"; }
expected=(/usr/bin/datacourier
          /usr/lib/systemd/system/datacourier@.service
          /usr/share/doc/datacourier/README.md
          /usr/share/doc/datacourier/copyright
          /usr/share/doc/datacourier/changelog.gz
          /usr/share/doc/datacourier/examples/PreConfig.xml)
if [[ $gui == 1 ]]; then
    expected+=(/usr/share/applications/datacourier.desktop
               /usr/share/icons/hicolor/scalable/apps/datacourier.svg)
fi
if [[ $manpage == 1 ]]; then
    expected+=(/usr/share/man/man1/datacourier.1.gz)
else
    skip "man page (this build has no datacourier_manpage target)"
fi
for path in "${expected[@]}"; do
    check "contains $path" has "$path"
done
check "every entry belongs to root:root" \
    test -z "$(awk '$2 != "root/root"' <<<"$listing")"
check "no entry is writable by group or others" \
    test -z "$(awk 'substr($1, 6, 1) == "w" || substr($1, 9, 1) == "w"' <<<"$listing")"
check "the program is executable by all" \
    grep -qE '^-rwxr-xr-x .* \./usr/bin/datacourier$' <<<"$listing"

mkdir -p "$work/control"
dpkg-deb -e "$deb" "$work/control"
for script in postinst prerm postrm; do
    check "maintainer script $script is there, mode 0755" \
        test "$(stat -c %a "$work/control/$script" 2>/dev/null)" = 755
    check "maintainer script $script is valid sh" sh -n "$work/control/$script"
done

# --- lintian --------------------------------------------------------------
if command -v lintian >/dev/null; then
    lintian --tag-display-limit 0 "$deb" >"$work/lintian.txt" 2>&1
    sed 's/^/        lintian: /' "$work/lintian.txt"
    check "lintian reports no error" test -z "$(grep '^E:' "$work/lintian.txt")"
else
    fail "lintian is installed (scripts/install-deps.sh --test)"
fi

# --- The unit's ExecStart, run as systemd would --------------------------
root=$work/root
dpkg -x "$deb" "$root"
program=$root/usr/bin/datacourier
unit=$root/usr/lib/systemd/system/datacourier@.service
check "the unpacked program runs" bash -c '"$1" --version >/dev/null' _ "$program"

exec_line=$(sed -n 's/^ExecStart=//p' "$unit")
check "the unit has one ExecStart" test "$(grep -c '^ExecStart=' "$unit")" = 1
check "the unit runs as datacourier, Type=notify, with a watchdog" \
    bash -c 'grep -qx "User=datacourier" "$1" && grep -qx "Type=notify" "$1" && grep -qx "NotifyAccess=main" "$1" \
             && grep -qE "^WatchdogSec=[1-9]" "$1"' _ "$unit"
home=$work/var/lib/datacourier/test
exec_line=${exec_line//\/usr\/bin\/datacourier/$program}
exec_line=${exec_line//\/var\/lib\/datacourier\/%i/$home}
read -r -a command <<<"$exec_line"
echo "        ExecStart: ${command[*]}"
if command -v systemd-analyze >/dev/null; then
    # An instance of the template, pointing at the unpacked program.
    sed "s#/usr/bin/datacourier#$program#" "$unit" >"$work/datacourier@test.service"
    check "systemd-analyze verify accepts the unit" \
        systemd-analyze verify --man=no "$work/datacourier@test.service"
else
    skip "systemd-analyze verify (systemd is not installed)"
fi

port=$(free_port)
closed_port=$(free_port)
mkdir -p "$(dirname "$home")"
check "init makes the home the unit names" \
    "$program" --home "$home" init --host-id T1 --host-name Test --port "$port" >/dev/null
# A partner nobody listens for: its item fails at once, which gives the
# journal an error line to carry.
"$program" --home "$home" config set TransferInvervalInSecond 1 >/dev/null
"$program" --home "$home" host add T2 Peer 127.0.0.1 "$closed_port" >/dev/null
"$program" --home "$home" queue add --to T2 --command PING >/dev/null

# The shipped example says what init writes for SQLite.
check "the example PreConfig.xml matches what init writes" python3 - \
    "$root/usr/share/doc/datacourier/examples/PreConfig.xml" "$home/PreConfig.xml" <<'EOF'
import sys
import xml.etree.ElementTree as ET
example, written = (ET.parse(p).getroot() for p in sys.argv[1:3])
fields = lambda root: [(e.tag, (e.text or "").strip()) for e in root]
sys.exit(0 if example.tag == written.tag and fields(example) == fields(written) else 1)
EOF

# systemd's side of sd_notify: a datagram socket that records each message
# with the process id the kernel vouches for.
python3 - "$work/notify.sock" "$work/notify.log" <<'EOF' &
import socket, struct, sys, time
path, log = sys.argv[1:3]
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_PASSCRED, 1)
s.bind(path)
s.settimeout(1)
end = time.time() + 180
with open(log, "w") as out:
    while time.time() < end:
        try:
            data, anc, _, _ = s.recvmsg(4096, socket.CMSG_SPACE(12))
        except socket.timeout:
            continue
        pid = 0
        for level, kind, payload in anc:
            if level == socket.SOL_SOCKET and kind == socket.SCM_CREDENTIALS:
                pid = struct.unpack("iII", payload[:12])[0]
        for field in data.decode().split("\n"):
            out.write(f"{pid} {field}\n")
        out.flush()
EOF
listener_pid=$!
wait_for 10 test -S "$work/notify.sock" || { fail "the notify listener started"; finish; }

# journald recognises its stream by the device and inode of the descriptor.
: >"$work/stderr"
journal_stream=$(stat -c '%d:%i' "$work/stderr")
NOTIFY_SOCKET=$work/notify.sock WATCHDOG_USEC=2000000 JOURNAL_STREAM=$journal_stream \
    bash -c 'export WATCHDOG_PID=$$; exec "$@"' _ "${command[@]}" 2>"$work/stderr" &
daemon_pid=$!

notified() { grep -qx "$daemon_pid $1" "$work/notify.log"; }
check "READY=1 arrives from the main process" wait_for 30 notified READY=1
check "STATUS= names the host and its port" \
    grep -qE "^$daemon_pid STATUS=Host T1 \\(Test\\) listening on port $port\$" "$work/notify.log"
check "the watchdog is pinged (WATCHDOG_USEC 2 s)" wait_for 10 notified WATCHDOG=1
check "the refused partner is logged with priority error" \
    wait_for 30 grep -q '^<3>.*tcpClient_Error' "$work/stderr"

# A second start on the same home is refused: its own message is an error
# on its journal stream, and the running host's note of it a warning.
: >"$work/stderr2"
JOURNAL_STREAM=$(stat -c '%d:%i' "$work/stderr2") "${command[@]}" 2>"$work/stderr2"
second_rc=$?
check "a second start on the same home is refused (exit 1, got $second_rc)" test "$second_rc" = 1
sed 's/^/        second start: /' "$work/stderr2"
check "the refused start's message has priority error" grep -qE '^<3>.*port' "$work/stderr2"
check "the running host's note of it has priority warning" \
    wait_for 10 grep -qE '^<4>.*second start was refused' "$work/stderr"

kill -TERM "$daemon_pid"
check "STOPPING=1 arrives after SIGTERM" wait_for 30 notified STOPPING=1
exited() { ! kill -0 "$daemon_pid" 2>/dev/null; }
if wait_for 30 exited; then
    wait "$daemon_pid"
    rc=$?
    check "the host exits 0 after SIGTERM (got $rc)" test "$rc" = 0
else
    fail "the host exits within 30 s of SIGTERM"
fi
daemon_pid=

sed 's/^/        stderr: /' "$work/stderr" | head -n 20
check "every line on the journal stream has a priority" \
    test -z "$(grep -vE '^<[346]>' "$work/stderr")"
check "the start line has priority info" grep -qE '^<6>.*DataCourier .* started' "$work/stderr"
check "both lines of the multi-line error have priority error" \
    grep -qE '^<3>     ---->' "$work/stderr"
check "the daily log file carries no priorities" \
    bash -c '! grep -qE "<[346]>" "$1"/temp/tvnDC-LOG-*.log' _ "$home"

# --- Installing for real ---------------------------------------------------
dpkg_retry() { # dpkg waits for nobody: another apt run on the machine holds its lock
    local i
    for i in $(seq 1 30); do
        if dpkg "$@" >"$work/dpkg.txt" 2>&1; then return 0; fi
        grep -q 'lock' "$work/dpkg.txt" || { cat "$work/dpkg.txt"; return 1; }
        sleep 2
    done
    cat "$work/dpkg.txt"
    return 1
}

if [[ $(id -u) -ne 0 ]]; then
    skip "dpkg -i / -r / -P round trip (needs root)"
elif [[ -d /run/systemd/system ]]; then
    skip "dpkg -i round trip (systemd runs here: install and start datacourier@NAME by hand)"
elif dpkg-query -W -f='${Status}' datacourier 2>/dev/null | grep -q installed; then
    skip "dpkg -i round trip (datacourier is installed on this machine already)"
elif [[ -e /var/lib/datacourier ]]; then
    skip "dpkg -i round trip (/var/lib/datacourier exists and is not this test's)"
else
    echo "        systemd is not running here: the unit is not started; installing with dpkg instead"
    user_existed=0
    getent passwd datacourier >/dev/null && user_existed=1
    if check "dpkg -i installs the package" dpkg_retry -i "$deb"; then
        check "postinst made the system user datacourier" \
            bash -c 'getent passwd datacourier | grep -qE "^datacourier:x:[0-9]+:[0-9]+:.*:/var/lib/datacourier:/usr/sbin/nologin$"'
        check "and its group" bash -c 'getent group datacourier >/dev/null'
        check "/var/lib/datacourier belongs to it, mode 0750" \
            test "$(stat -c '%U:%G %a' /var/lib/datacourier)" = "datacourier:datacourier 750"
        check "/usr/bin/datacourier runs" bash -c '/usr/bin/datacourier --version >/dev/null'
        check "the user can make a home where the unit looks" \
            runuser -u datacourier -- /usr/bin/datacourier --home /var/lib/datacourier/pkgtest init \
                --host-id T1 --host-name Test --port "$(free_port)" >/dev/null
        check "the unit is where systemd looks" test -f /lib/systemd/system/datacourier@.service
    fi
    check "dpkg -r removes the package" dpkg_retry -r datacourier
    check "the program is gone" test ! -e /usr/bin/datacourier
    check "the unit is gone" test ! -e /lib/systemd/system/datacourier@.service
    check "the homes are kept on removal" test -f /var/lib/datacourier/pkgtest/PreConfig.xml
    check "dpkg -P purges it" dpkg_retry -P datacourier
    check "purge takes the homes" test ! -e /var/lib/datacourier
    # Leave the machine as it was found.
    if [[ $user_existed == 0 ]] && getent passwd datacourier >/dev/null; then
        userdel datacourier 2>/dev/null
        getent group datacourier >/dev/null && groupdel datacourier 2>/dev/null
    fi
    rm -rf /var/lib/datacourier
fi

finish
