#!/usr/bin/env bash
# Builds the fuzz targets with clang in a build folder of their own and runs each for a short
# while from its seed corpus; fails when a target finds a crash.
#   fuzz/run_short.sh <clang++> <build folder> [seconds per target]
set -euo pipefail
clangxx=$1
build=$2
seconds=${3:-20}
src=$(cd "$(dirname "$0")/.." && pwd)
clang=${clangxx%++}

cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER="$clangxx" -DCMAKE_C_COMPILER="$clang" \
  -DLRC_BUILD_FUZZ=ON -DLRC_BUILD_TESTS=OFF -DLRC_BUILD_BENCH=OFF > "$build.configure.log" 2>&1 ||
  { cat "$build.configure.log"; exit 1; }
cmake --build "$build" --target fuzz_rpc_request fuzz_packet_loader

# Every undefined behaviour stops the run, but for the known one of RapidJSON's own stack.
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$src/fuzz/ubsan.supp"
status=0
pids=()
for target in rpc_request packet_loader; do
  corpus="$build/corpus-$target"
  mkdir -p "$corpus"
  seeds="$src/fuzz/corpus/${target%%_*}"
  (cd "$build" && "./bin/fuzz_$target" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
     -rss_limit_mb=2048 -print_final_stats=1 "$corpus" "$seeds" > "fuzz_$target.log" 2>&1) &
  pids+=($!)
done
for i in "${!pids[@]}"; do
  if ! wait "${pids[$i]}"; then status=1; fi
done
for target in rpc_request packet_loader; do
  echo "== fuzz_$target"
  tail -n 15 "$build/fuzz_$target.log"
done
exit $status
