#!/usr/bin/env bash
# Runs the test passes of tools/test.sh N times (default 3) while every core is kept busy by other work,
# as on a loaded CI machine: shows that no test depends on how much the machine gets done in a given
# time. Run by hand (not by CI) after tools/setup.sh has run once; builds build/ itself.
#
#   tools/busy_suite.sh [N]
#
# Environment: SORVO_BUSY_LOAD  busy workers (default: the core count; stress-ng --cpu when installed,
#                               plain shell busy loops otherwise), all at nice 0
#              SORVO_JOBS       parallel jobs of the builds and ctest (default: the core count)
#              SORVO_FUZZ_SECONDS per fuzz target (default here 10)
# Prints how long each pass took and the figures the soak tests printed (work done under the load).
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3}
load=${SORVO_BUSY_LOAD:-$(nproc)}
export SORVO_JOBS=${SORVO_JOBS:-$(nproc)} SORVO_FUZZ_SECONDS=${SORVO_FUZZ_SECONDS:-10} SORVO_SKIP_SETUP=1
log_dir=$(mktemp -d /tmp/sorvo-busy.XXXXXX)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$SORVO_JOBS"

busy_pids=()
stop_busy() {
  for pid in "${busy_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${busy_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  busy_pids=()
}
trap stop_busy EXIT
if command -v stress-ng >/dev/null; then
  stress-ng --cpu "$load" --quiet &
  busy_pids+=($!)
else
  for ((i = 0; i < load; i++)); do
    bash -c 'while :; do :; done' &
    busy_pids+=($!)
  done
fi
echo "busy: $load workers on $(nproc) cores; logs in $log_dir"

status=0
for ((run = 1; run <= runs; run++)); do
  log="$log_dir/run-$run.log"
  echo "== run $run of $runs"
  start=$(date +%s)
  set +e
  # Each line stamped with the seconds since the run began; a pass starts at a line "== ...".
  bash tools/test.sh 2>&1 | while IFS= read -r line; do
    printf '%5d %s\n' "$(($(date +%s) - start))" "$line"
  done >"$log"
  code=${PIPESTATUS[0]}
  set -e
  echo "run $run: exit $code after $(($(date +%s) - start)) s"
  # Seconds per pass: from its "==" line to the next one (or the end).
  awk '$2 == "==" { if (name != "") printf "  %-90s %5d s\n", name, $1 - t; name = substr($0, index($0, "==")); t = $1 }
       { last = $1 }
       END { if (name != "") printf "  %-90s %5d s\n", name, last - t }' "$log"
  for dir in build build-asan build-tsan; do
    [ -f "$dir/Testing/Temporary/LastTest.log" ] || continue
    grep -h "soak figures" "$dir/Testing/Temporary/LastTest.log" | sed "s|^|  $dir: |" || true
  done
  grep -E "tests passed|tests failed|\*\*\*(Failed|Timeout|Exception)|== all tests passed" "$log" | head -40 || true
  [ "$code" = 0 ] || status=1
done
exit "$status"
