#!/usr/bin/env bash
# Sets up, builds, and prints the bundled sample document through the filter.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
echo "print-sample: the filter is built at build/qv_rastertogdi; printing the sample is not wired up yet." >&2
