#!/usr/bin/env bash
# Connections held by slow-header clients over time and password guesses
# checked per second, against the printer application; run it with
# APP=/path/to/another/qv-printer-app to compare builds. Loopback only.
# Not part of CI.
#
# Usage: bash bench/run_connection_limits_bench.sh [--connections N]
#          [--hold-seconds S] [--workers W] [--guess-seconds S] [--skip-passwords]
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${BUILD_DIR:-build}"
if [ ! -f "$build_dir/build.ninja" ]; then
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" >/dev/null
fi
cmake --build "$build_dir" -j "$(nproc)" --target qv-printer-app qv_rastertogdi >/dev/null
exec python3 bench/connection_limits_bench.py --build-dir "$build_dir" ${APP:+--app "$APP"} "$@"
