#!/usr/bin/env bash
# Runs a GoogleTest binary as N shards in parallel, one process each, and fails if any shard
# fails. For sanitizer builds, where starting a process per test (as ctest does) costs more
# than the tests themselves. Usage: scripts/run-shards.sh TEST_BINARY [N] [WORKING_DIR]
set -uo pipefail
bin=$(realpath "$1")
n=${2:-$(nproc)}
dir=${3:-$(dirname "$bin")}
logs=$(mktemp -d)
pids=()
for ((i = 0; i < n; i++)); do
  (cd "$dir" && GTEST_TOTAL_SHARDS=$n GTEST_SHARD_INDEX=$i "$bin" --gtest_brief=1 >"$logs/$i.log" 2>&1) &
  pids+=($!)
done
status=0
for ((i = 0; i < n; i++)); do
  if ! wait "${pids[$i]}"; then
    status=1
    echo "-- shard $i of $n failed:"
    tail -n 200 "$logs/$i.log"
  else
    grep -h -E "^\[  PASSED  \]|^\[  SKIPPED \] [0-9]+ test" "$logs/$i.log" | sed "s/^/shard $i: /"
  fi
done
rm -rf "$logs"
exit $status
