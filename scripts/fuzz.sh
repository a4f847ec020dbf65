#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer,
# in build/fuzz) and runs each for the given number of seconds (default 300), starting
# from its seed corpus. Usage: scripts/fuzz.sh [seconds-per-target] [target...]
# (targets by name, e.g. "jpeg zorbel"; all by default). KX_FUZZ_JOBS targets run at
# once (default 1). Crashes, leaks, timeouts and out-of-memory inputs are kept in
# build/fuzz/crashes/<target>/; the grown corpus in build/fuzz/work/<target>/.
# Exit status 1 when a target fails.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-300}
shift || true
jobs=${KX_FUZZ_JOBS:-1}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD} CCACHE_NOHASHDIR=1

cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DKX_FUZZ=ON -DKX_BUILD_BENCH=OFF -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" >/dev/null
cmake --build build/fuzz -j "${KX_BUILD_JOBS:-4}" --target fuzz_all

# The environment may add options; the ones that make a finding fatal come last and win.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=1:halt_on_error=1:abort_on_error=0"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}halt_on_error=1:print_stacktrace=1"

bin=build/fuzz/tests/fuzz
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in "$bin"/fuzz_*; do targets+=("$(basename "$f" | sed 's/^fuzz_//')"); done
fi

run() {
  local name=$1 log=build/fuzz/logs/$1.log
  mkdir -p "build/fuzz/work/$name" "build/fuzz/crashes/$name" build/fuzz/logs
  local seeds=()
  [ -d "$bin/corpus/$name" ] && seeds=("$bin/corpus/$name")
  local status=0
  "$bin/fuzz_$name" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="build/fuzz/crashes/$name/" "build/fuzz/work/$name" "${seeds[@]}" >"$log" 2>&1 || status=$?
  local execs cov
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  cov=$(grep -ao 'cov: [0-9]*' "$log" | tail -1 | sed 's/cov: //')
  if [ "$status" -eq 0 ]; then
    printf '%-12s ok      execs %-10s cov %s\n' "$name" "${execs:-?}" "${cov:-?}"
  else
    printf '%-12s FAILED  (exit %s) see %s and build/fuzz/crashes/%s/\n' "$name" "$status" "$log" "$name"
    grep -a -m3 -E 'ERROR: |runtime error|SUMMARY' "$log" | sed 's/^/    /' || true
    return 1
  fi
}

failed=0
pids=()
for name in "${targets[@]}"; do
  if [ ! -x "$bin/fuzz_$name" ]; then
    echo "no fuzz target $name" >&2
    failed=1
    continue
  fi
  run "$name" &
  pids+=($!)
  if [ ${#pids[@]} -ge "$jobs" ]; then
    wait "${pids[0]}" || failed=1
    pids=("${pids[@]:1}")
  fi
done
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
exit $failed
