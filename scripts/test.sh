#!/usr/bin/env bash
# Sets everything up, builds, and runs every test: the normal build, then the
# Debian packages (built without their tests, which just ran), then the same
# tests under AddressSanitizer and UndefinedBehaviorSanitizer, then each fuzz
# target briefly (FUZZ_SECONDS, default 30 per target), then the arm64 build
# under qemu and the arm64 packages beside the amd64 ones just built, then
# the Debian 13 leg: the tree set up, built and tested on trixie and its
# packages compared with these. Each step's time is printed at the end, also
# when a step fails.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${BUILD_DIR:-build}"
release=$(. /etc/os-release && echo "${VERSION_CODENAME:-unknown}")
# Tests at a time: twice the cores, as most end-to-end tests wait on servers,
# printers and timeouts rather than compute.
export QV_CTEST_JOBS="${QV_CTEST_JOBS:-$((2 * $(nproc)))}"

started=$SECONDS
times=()
print_times() {
  echo "test: step times (total $(((SECONDS - started) / 60)) min $(((SECONDS - started) % 60)) s):"
  printf 'test:   %s\n' "${times[@]}"
}
trap print_times EXIT
# Runs one step and notes its time.
step() {
  local name="$1" step_started=$SECONDS status=0
  shift
  "$@" || status=$?
  times+=("$(printf '%-12s %4d s' "$name" $((SECONDS - step_started)))$([ "$status" -eq 0 ] || echo "  FAILED")")
  return "$status"
}

step setup bash scripts/setup.sh
step layers python3 tools/check_layers.py
step format bash scripts/check-format.sh
step build bash scripts/build.sh
step ctest ctest --test-dir "$build_dir" --output-on-failure -j "$QV_CTEST_JOBS"
step packages env BUILD_DIR="$build_dir" bash scripts/test-packages.sh
# Sanitized programs compute several times over: there, a test a core.
step sanitizers env BUILD_DIR=build-asan QV_CTEST_JOBS="$(nproc)" bash scripts/test-sanitize.sh
step fuzz env BUILD_DIR=build-fuzz bash scripts/fuzz.sh
step arm64 env BUILD_DIR=build-arm64 AMD64_DEB_DIR="$build_dir/deb/$release" bash scripts/test-arm64.sh
step trixie env BUILD_DIR=build-trixie HOST_DEB_DIR="$build_dir/deb/$release" bash scripts/test-trixie.sh
