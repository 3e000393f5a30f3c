#!/usr/bin/env bash
# Installs what is missing, builds, and runs one host on the embedded
# default: an SQLite database inside the installation home, which is created
# on first run. The home is $DATACOURIER_HOME, else ~/.local/share/DataCourier.
# Stop the host with Ctrl+C (SIGINT) or SIGTERM.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
bash scripts/build.sh
exe="$PWD/build/apps/datacourier/datacourier"

home="${DATACOURIER_HOME:-${XDG_DATA_HOME:-$HOME/.local/share}/DataCourier}"
if [[ ! -f "$home/PreConfig.xml" ]]; then
  echo "Creating the installation home $home"
  mkdir -p "$home"
  cat > "$home/PreConfig.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<PreConfig>
    <DCDBType>SQLite</DCDBType>
    <DataBaseName>tvnDC</DataBaseName>
    <DCDBName>tvnDC.sqlite</DCDBName>
</PreConfig>
XML
fi
exec "$exe" --home "$home" run "$@"
