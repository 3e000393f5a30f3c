#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer + UBSan) and runs
# each for a given time, one after the other or side by side.
#   scripts/fuzz.sh [--seconds N] [--parallel] [framer] [archive]
# Corpora grow in build-fuzz/corpus/<target>; a crash is written to
# build-fuzz/artifacts/<target>-crash-… and ends that target's run with a
# non-zero status. Add every crash found to tests/fuzzregressions/.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=60
parallel=0
targets=()
while [[ $# -gt 0 ]]; do
  case "$1" in
    --seconds) seconds="$2"; shift 2 ;;
    --parallel) parallel=1; shift ;;
    framer|archive) targets+=("$1"); shift ;;
    *) echo "usage: $0 [--seconds N] [--parallel] [framer] [archive]" >&2; exit 2 ;;
  esac
done
[[ ${#targets[@]} -gt 0 ]] || targets=(framer archive)

bash scripts/install-deps.sh --fuzz
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DDATACOURIER_FUZZ=ON -DDATACOURIER_GUI=OFF -DDATACOURIER_TESTS=OFF -DDATACOURIER_BENCH=OFF >/dev/null
cmake --build build-fuzz --target "${targets[@]/#/fuzz_}"

mkdir -p build-fuzz/artifacts
run() {
  local target="$1" corpus="build-fuzz/corpus/$1"
  mkdir -p "$corpus"
  cp -n fuzz/seeds/"$target"/* "$corpus"/ 2>/dev/null || true
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ASAN_OPTIONS=detect_leaks=1 \
    "build-fuzz/fuzz/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 -rss_limit_mb=2048 \
    -artifact_prefix="build-fuzz/artifacts/$target-" "$corpus" 2>&1 | tee "build-fuzz/$target.log" \
    | grep -E '^(#[0-9]+ +(DONE|INITED)|stat::|==[0-9]+==ERROR|SUMMARY)' || true
  return "${PIPESTATUS[0]}"
}
status=0
if [[ $parallel == 1 ]]; then
  pids=()
  for t in "${targets[@]}"; do run "$t" & pids+=($!); done
  for p in "${pids[@]}"; do wait "$p" || status=1; done
else
  for t in "${targets[@]}"; do run "$t" || status=1; done
fi
exit $status
