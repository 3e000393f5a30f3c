#!/usr/bin/env bash
# Configures and builds DataCourier.
#   scripts/build.sh            release build in build/
#   scripts/build.sh --asan     AddressSanitizer + UBSan build in build-asan/
#   scripts/build.sh --nogui    the daemon-only build (no Qt Widgets) in build-nogui/
#   extra arguments go to cmake, e.g. -DDATACOURIER_GUI=OFF
set -euo pipefail
cd "$(dirname "$0")/.."

dir=build
flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
if [[ "${1:-}" == "--asan" ]]; then
  shift
  dir=build-asan
  flags=(-DCMAKE_BUILD_TYPE=Debug -DDATACOURIER_SANITIZE=ON)
elif [[ "${1:-}" == "--nogui" ]]; then
  shift
  dir=build-nogui
  flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DDATACOURIER_GUI=OFF)
fi
cmake -S . -B "$dir" -G Ninja "${flags[@]}" "$@" >/dev/null
cmake --build "$dir"
