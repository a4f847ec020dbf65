#!/usr/bin/env bash
# Builds the kit with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test,
# then runs every fuzz target briefly (scripts/fuzz.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKX_SANITIZE=ON -DKX_BUILD_BENCH=OFF \
  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1"
cmake --build build/asan

# The environment may add options; the ones that make a finding fatal come last and win
# (a detect_leaks=0 from the environment cannot turn leak checks off).
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}halt_on_error=1:detect_leaks=1:abort_on_error=0"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}halt_on_error=1:print_stacktrace=1"
mkdir -p build/asan/test-tmp
(cd build/asan && ctest --output-on-failure -j "$(nproc)" --no-tests=error)

# A short pass of every fuzz target (own clang build in build/fuzz): a target that no
# longer builds or fails on its seeds fails the run.
bash scripts/fuzz.sh "${KX_FUZZ_SECONDS:-15}"
