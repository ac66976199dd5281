#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ and runs them all
# at once, each on its growing corpus (seeded from tests/fuzz/corpus) for the
# given seconds (default 600). Findings are written to build-fuzz/findings/.
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_EACH=${1:-600}
BUILD_DIR=build-fuzz bash scripts/build.sh -DNORVASK_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++-14
mkdir -p build-fuzz/findings
pids=()
for seeds in tests/fuzz/corpus/*/; do
  name=$(basename "$seeds")
  corpus=build-fuzz/corpus/$name
  mkdir -p "$corpus" && cp -n "$seeds"* "$corpus"/
  # liblnk allocates what a link's size field says (up to 4 GiB) before it
  # reads. Unsanitized that costs nothing (the pages are never touched);
  # under the sanitizer it stalls, so such allocations fail instead.
  options=""
  [ "$name" = shortcut ] && options=max_allocation_size_mb=1024:allocator_may_return_null=1
  ASAN_OPTIONS=$options nice build-fuzz/tests/fuzz/fuzz_"$name" -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix=build-fuzz/findings/"$name"- "$corpus" \
    >build-fuzz/"$name".log 2>&1 &
  pids+=($!)
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
for log in build-fuzz/*.log; do
  echo "$(basename "$log" .log): $(grep -E '^stat::(number_of_executed_units|average_exec_per_sec)' "$log" | tr '\n' ' ')"
done
exit $status
