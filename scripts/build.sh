#!/usr/bin/env bash
# Configures and builds DataCourier.
#   scripts/build.sh            release build in build/
#   scripts/build.sh --asan     AddressSanitizer + UBSan build in build-asan/
#   scripts/build.sh --nogui    the daemon-only build (no Qt Widgets) in build-nogui/
#   scripts/build.sh --package  release build in build-pkg/ and its Debian package
#                               (build-pkg/datacourier_<version>_<arch>.deb)
#   extra arguments go to cmake, e.g. -DDATACOURIER_GUI=OFF
set -euo pipefail
cd "$(dirname "$0")/.."

dir=build
flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
target=()
if [[ "${1:-}" == "--asan" ]]; then
  shift
  dir=build-asan
  flags=(-DCMAKE_BUILD_TYPE=Debug -DDATACOURIER_SANITIZE=ON)
elif [[ "${1:-}" == "--nogui" ]]; then
  shift
  dir=build-nogui
  flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DDATACOURIER_GUI=OFF)
elif [[ "${1:-}" == "--package" ]]; then
  shift
  dir=build-pkg
  # Only what goes into the package, and the package's own test, with the
  # hardening Debian builds its own daemons with.
  flags=(-DCMAKE_BUILD_TYPE=Release -DDATACOURIER_TESTS=OFF -DDATACOURIER_BENCH=OFF
         -DDATACOURIER_PACKAGE_TEST=ON
         "-DCMAKE_CXX_FLAGS=-D_FORTIFY_SOURCE=2 -fstack-protector-strong -fstack-clash-protection -fcf-protection"
         "-DCMAKE_EXE_LINKER_FLAGS=-Wl,-z,relro -Wl,-z,now")
  target=(--target package)
fi
cmake -S . -B "$dir" -G Ninja "${flags[@]}" "$@" >/dev/null
cmake --build "$dir" "${target[@]}"
