#!/usr/bin/env bash
# Builds the fuzz targets with clang in a build folder of their own and runs each for a short
# while from its seed corpus; fails when a target finds a crash, a leak or undefined behaviour.
#   fuzz/run_short.sh <clang++> <build folder> [seconds per target]
# A time-out or an out-of-memory stop fails only when its input does it again when run alone:
# on a loaded machine a unit may be slow or the RSS high without any fault in the code.
set -euo pipefail
clangxx=$1
build=$2
seconds=${3:-20}
src=$(cd "$(dirname "$0")/.." && pwd)
clang=${clangxx%++}
targets=(rpc_request packet_loader)
limits=(-max_len=4096 -timeout=10 -rss_limit_mb=2048)

cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER="$clangxx" -DCMAKE_C_COMPILER="$clang" \
  -DLRC_BUILD_FUZZ=ON -DLRC_BUILD_TESTS=OFF -DLRC_BENCH=OFF > "$build.configure.log" 2>&1 ||
  { cat "$build.configure.log"; exit 1; }
cmake --build "$build" --target "${targets[@]/#/fuzz_}"

# Every undefined behaviour stops the run, but for the known one of RapidJSON's own stack.
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$src/fuzz/ubsan.supp"
pids=()
for target in "${targets[@]}"; do
  corpus="$build/corpus-$target"
  artifacts="$build/artifacts-$target"
  rm -rf "$artifacts"
  mkdir -p "$corpus" "$artifacts"
  seeds="$src/fuzz/corpus/${target%%_*}"
  (cd "$build" && exec "./bin/fuzz_$target" -max_total_time="$seconds" "${limits[@]}" \
     -artifact_prefix="$artifacts/" -print_final_stats=1 "$corpus" "$seeds" \
     > "fuzz_$target.log" 2>&1) &
  pids+=($!)
done

status=0
for i in "${!pids[@]}"; do
  target=${targets[$i]}
  code=0
  wait "${pids[$i]}" || code=$?
  echo "== fuzz_$target (exit $code)"
  tail -n 15 "$build/fuzz_$target.log"
  [ "$code" -eq 0 ] && continue
  shopt -s nullglob
  found=("$build/artifacts-$target"/*)
  slow=("$build/artifacts-$target"/{timeout,oom,slow-unit}-*)
  shopt -u nullglob
  if [ "${#found[@]}" -eq 0 ] || [ "${#found[@]}" -ne "${#slow[@]}" ]; then
    echo "fuzz_$target failed: see $build/fuzz_$target.log and its artifacts"
    status=1
    continue
  fi
  for input in "${slow[@]}"; do
    if (cd "$build" && "./bin/fuzz_$target" "${limits[@]}" "$input" > "$input.rerun.log" 2>&1); then
      echo "fuzz_$target: $(basename "$input") passes when run alone; not counted (machine load)"
    else
      echo "fuzz_$target: $(basename "$input") fails again when run alone: see $input.rerun.log"
      status=1
    fi
  done
done
exit $status
