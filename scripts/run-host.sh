#!/usr/bin/env bash
# Installs what is missing, builds, and runs one host on the embedded
# default: an SQLite database inside the installation home, which is created
# on first run. The home is $DATACOURIER_HOME, else ~/.local/share/DataCourier.
# Stop the host with Ctrl+C (SIGINT) or SIGTERM.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
bash scripts/build.sh -DDATACOURIER_TESTS=OFF -DDATACOURIER_BENCH=OFF
exe="$PWD/build/apps/datacourier/datacourier"

home="${DATACOURIER_HOME:-${XDG_DATA_HOME:-$HOME/.local/share}/DataCourier}"
if [[ ! -f "$home/PreConfig.xml" ]]; then
  # First run: a home with an SQLite database and this computer as host
  # HQ on port 7001 (change them later with 'datacourier config set' and
  # 'datacourier host add').
  echo "Creating the installation home $home"
  "$exe" --home "$home" init --host-id "${DATACOURIER_HOST_ID:-HQ}" \
    --host-name "${DATACOURIER_HOST_NAME:-$(hostname)}" --port "${DATACOURIER_PORT:-7001}"
fi
exec "$exe" --home "$home" run "$@"
