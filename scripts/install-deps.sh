#!/usr/bin/env bash
# Installs whatever Debian 12 packages DataCourier needs and the machine lacks.
# Safe to run again: packages already present are left alone.
#   scripts/install-deps.sh          build and run
#   scripts/install-deps.sh --test   also what the tests need
#   scripts/install-deps.sh --fuzz   also clang with libFuzzer
set -euo pipefail

# qt6-qpa-plugins draws the windows (xcb on a desktop, offscreen in the
# tests); fonts-noto-core gives them Persian glyphs where Tahoma is absent;
# qt6-translations-l10n holds Qt's Persian texts for the standard buttons.
# libsystemd-dev lets the host report readiness and watchdog pings to
# systemd; dpkg-dev (dpkg-shlibdeps) gives the Debian package its dependencies.
packages=(build-essential cmake ninja-build pkg-config
          qt6-base-dev qt6-qpa-plugins libqt6sql6-sqlite libqt6sql6-psql libpq-dev libzip-dev libssl-dev libzstd-dev
          libsystemd-dev dpkg-dev
          fonts-noto-core qt6-translations-l10n)
if [[ "${1:-}" == "--test" ]]; then
  # xvfb: one test starts the host on a virtual display; python3, zip and
  # unzip make and read archives as other zip programs do; lintian checks
  # the Debian package, adduser is what its postinst calls; groff-base
  # renders the manual page to check it.
  packages+=(libgtest-dev libgmock-dev postgresql xvfb python3 zip unzip lintian adduser groff-base)
fi
if [[ "${1:-}" == "--fuzz" ]]; then
  packages+=(clang libclang-rt-14-dev)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=""
if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi
echo "Installing: ${missing[*]}"
$sudo env DEBIAN_FRONTEND=noninteractive apt-get update -q
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
