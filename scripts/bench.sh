#!/usr/bin/env bash
# Builds in Release into build-bench/ (or $BUILD_DIR) and runs every benchmark
# program (bench/ targets named qv_bench_*). Extra arguments go to each program,
# e.g. scripts/bench.sh --benchmark_filter=Rotate
set -euo pipefail
cd "$(dirname "$0")/.."
export BUILD_DIR="${BUILD_DIR:-build-bench}"
export BUILD_TYPE="${BUILD_TYPE:-Release}"
bash scripts/build.sh -DQV_BUILD_BENCH=ON
status=0
found=0
for program in "$BUILD_DIR"/bench/qv_bench_*; do
    [[ -x "$program" && -f "$program" ]] || continue
    found=1
    echo "== $(basename "$program")"
    "$program" "$@" || status=$?
done
if [[ $found -eq 0 ]]; then
    echo "no benchmark programs found in $BUILD_DIR/bench" >&2
    exit 1
fi
exit $status
