#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and UBSan, and runs
# every test. Exits non-zero when anything fails.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh --test
bash scripts/build.sh --asan -DDATACOURIER_GUI=ON

# Every database test runs on SQLite and on a real PostgreSQL server.
DATACOURIER_TEST_PG="$(bash scripts/start-test-postgres.sh)"
export DATACOURIER_TEST_PG
export DATACOURIER_REQUIRE_PG=1

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp"
# The window tests draw on the offscreen platform; no display is needed.
export QT_QPA_PLATFORM=offscreen
(cd build-asan && ctest --output-on-failure --timeout 600 -j2)

# The daemon-only build (no Qt Widgets, as servers install it) must compile
# and pass its own tests too.
bash scripts/build.sh --nogui
(cd build-nogui && ctest --output-on-failure --timeout 600 -j2)

# The Debian package (a release build with the desktop): its contents,
# lintian, the systemd unit's command under a stand-in notify socket, and,
# as root without systemd, an install and purge on this machine.
bash scripts/build.sh --package
(cd build-pkg && ctest --output-on-failure --timeout 600)
