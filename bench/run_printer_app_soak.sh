#!/usr/bin/env bash
# The printer application under load: N clients submit M mixed jobs each
# (PDF, PostScript, JPEG, PNG, PWG and Apple raster) at once, cancelling some; reports
# lost jobs (must be 0), streams that do not decode, the server's memory,
# memory at 100, 500 and 1,000 ended jobs, descriptors, threads, spool files
# and children before and after, and its stop time.
# Not part of CI.
#
# Usage: bash bench/run_printer_app_soak.sh [--quick] [--clients N] [--jobs M]
#          [--cancel-every K] [--seed S] [--keep]      (BUILD_DIR, default build)
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${BUILD_DIR:-build}"
if [ ! -f "$build_dir/build.ninja" ]; then
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" >/dev/null
fi
cmake --build "$build_dir" -j "$(nproc)" --target qv-printer-app qv_rastertogdi qvpdl-decode >/dev/null
exec python3 bench/printer_app_soak.py --build-dir "$build_dir" "$@"
