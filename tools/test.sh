#!/usr/bin/env bash
# The whole test suite: sets up and builds (tools/setup.sh), runs every test of the normal build,
# the engine trace test built with -march=native, the suite again under AddressSanitizer +
# UndefinedBehaviorSanitizer, the concurrency tests under ThreadSanitizer, and each fuzz target for a
# bounded time. SORVO_JOBS sets the parallel jobs (default: the core count).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=${SORVO_JOBS:-$(nproc)}

# tools/busy_suite.sh builds build/ itself and skips the set-up (packages, the bundle in ~/.vst3).
[ "${SORVO_SKIP_SETUP:-0}" = 1 ] || tools/setup.sh

# Tests never touch the real home folders or the network beyond 127.0.0.1.
scratch=$(mktemp -d /tmp/sorvo-tests.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
export HOME="$scratch/home" XDG_DATA_HOME="$scratch/home/.local/share"
export XDG_CONFIG_HOME="$scratch/home/.config" XDG_CACHE_HOME="$scratch/home/.cache"
export SORVOLITH_UPDATES_URL="http://127.0.0.1:9/updates.json"
mkdir -p "$HOME" "$XDG_DATA_HOME"

echo "== normal build"
ctest --test-dir build -j"$jobs" --output-on-failure --timeout 600

echo "== engine trace with -march=native (fused multiply-adds must not change the engine's results)"
cmake -S . -B build-native -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS=-march=native \
  -DSORVO_BUILD_BENCH=OFF
cmake --build build-native -j"$jobs" --target engine_engine_trace_test
build-native/tests/engine_engine_trace_test

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSORVO_SANITIZE=address -DSORVO_BUILD_BENCH=OFF
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions=$root/tools/lsan.supp:print_suppressions=0 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan -j"$jobs" --output-on-failure --timeout 900 -LE 'ardour|nosan'

echo "== ThreadSanitizer (concurrency tests)"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSORVO_SANITIZE=thread -DSORVO_BUILD_BENCH=OFF
tsan_targets=()
for f in tests/*/*_concurrency_test.cpp; do
  tsan_targets+=("$(basename "$(dirname "$f")")_$(basename "$f" .cpp)")
done
cmake --build build-tsan -j"$jobs" --target "${tsan_targets[@]}"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build-tsan -j"$jobs" --output-on-failure --timeout 900 -L concurrency

echo "== fuzzing"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSORVO_FUZZ=ON -DSORVO_BUILD_BENCH=OFF
fuzz_targets=()
for f in tests/fuzz/*_fuzz.cpp; do fuzz_targets+=("$(basename "$f" .cpp)"); done
cmake --build build-fuzz -j"$jobs" --target "${fuzz_targets[@]}"
fuzz_seconds=${SORVO_FUZZ_SECONDS:-60}
for f in tests/fuzz/*_fuzz.cpp; do
  [ -e "$f" ] || continue
  name=$(basename "$f" .cpp)
  corpus="$scratch/corpus-$name"
  mkdir -p "$corpus"
  [ -d "tests/fuzz/corpus/$name" ] && cp -r "tests/fuzz/corpus/$name/." "$corpus/"
  echo "-- $name for ${fuzz_seconds}s"
  "build-fuzz/tests/fuzz/$name" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 "$corpus" 2>&1 | tail -n 40
done
echo "== all tests passed"
