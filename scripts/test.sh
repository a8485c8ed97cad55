#!/usr/bin/env bash
# Sets everything up, builds, and runs every test: the normal build, then the
# Debian packages (built without their tests, which just ran), then the same
# tests under AddressSanitizer and UndefinedBehaviorSanitizer, then each fuzz
# target briefly (FUZZ_SECONDS, default 30 per target), then the arm64 build
# under qemu and the arm64 packages beside the amd64 ones just built.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
python3 tools/check_layers.py
bash scripts/check-format.sh
bash scripts/build.sh
build_dir="${BUILD_DIR:-build}"
ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)"
BUILD_DIR="$build_dir" bash scripts/test-packages.sh
BUILD_DIR=build-asan bash scripts/test-sanitize.sh
BUILD_DIR=build-fuzz bash scripts/fuzz.sh
BUILD_DIR=build-arm64 AMD64_DEB_DIR="$build_dir/deb" bash scripts/test-arm64.sh
