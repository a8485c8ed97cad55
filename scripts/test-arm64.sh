#!/usr/bin/env bash
# The filter, the decoder and the printer application on arm64, the machines
# small print servers mostly are: char is unsigned there and there is no SSE2,
# so the filter runs its scalar kernels. This script
#   - installs the cross compiler, qemu-user and the arm64 libraries through
#     multiarch (dpkg --add-architecture arm64), never removing a package,
#   - cross-builds everything with tests into $BUILD_DIR (build-arm64) with
#     cmake/toolchain-aarch64-linux-gnu.cmake,
#   - runs under qemu-aarch64 the unit tests, the output-digest table (every
#     stream byte for byte as on x86-64) and an end-to-end set: a PDF job
#     through the Ghostscript child (Ghostscript stays the machine's own), a
#     booklet that parks a page, posters, and the printer application printing
#     PDF, PWG raster and other jobs to a stand-in network printer, and
#     broken documents that abort while the next job prints,
#   - cross-builds the two Debian packages for arm64, checks them with lintian
#     and compares their files and dependencies with the amd64 packages
#     (those of scripts/test-packages.sh in $AMD64_DEB_DIR, default
#     build/deb/<this release's code name>, or built here when absent).
# binfmt_misc is not used: the tests start arm64 programs through scripts
# that run them under qemu (tests/CMakeLists.txt).
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir="$PWD"
build_dir="$source_dir/${BUILD_DIR:-build-arm64}"
release=$(. /etc/os-release && echo "${VERSION_CODENAME:-unknown}")
amd64_deb_dir="$source_dir/${AMD64_DEB_DIR:-build/deb/$release}"
logs="$build_dir/logs"

started=$SECONDS
step() { echo "test-arm64: $* ($((SECONDS - started)) s)"; }
fail() {
  echo "test-arm64: FAILED: $*" >&2
  exit 1
}
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

# ---- packages ----
# The arm64 -dev packages are Multi-Arch: same: they install beside the
# amd64 ones at the same version, which may upgrade an amd64 one. Should apt
# want to remove a package for them, nothing is installed.
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
install_packages() {
  local missing=() package
  for package in "$@"; do installed "$package" || missing+=("$package"); done
  [ ${#missing[@]} -eq 0 ] && return 0
  step "installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get -o DPkg::Lock::Timeout=600 update -qq
  local simulation
  simulation=$($SUDO apt-get -s -o DPkg::Lock::Timeout=600 install --no-install-recommends \
    "${missing[@]}" 2>&1) || {
    echo "$simulation"
    fail "apt-get cannot install ${missing[*]}"
  }
  if grep '^Remv ' <<<"$simulation"; then
    fail "installing ${missing[*]} would remove the packages above; nothing was installed"
  fi
  grep -E '^Inst [^ ]+ \[' <<<"$simulation" | sed 's/^Inst /test-arm64: upgrading /' || true
  $SUDO apt-get -y -qq -o DPkg::Lock::Timeout=600 install --no-install-recommends --no-remove \
    "${missing[@]}" >"$build_dir/apt.log" 2>&1 || {
    tail -n 40 "$build_dir/apt.log"
    fail "apt-get install ${missing[*]}"
  }
}

mkdir -p "$build_dir" "$logs"
bash scripts/setup.sh
if ! dpkg --print-foreign-architectures | grep -qx arm64; then
  step "adding the arm64 architecture to dpkg"
  $SUDO dpkg --add-architecture arm64
  $SUDO apt-get -o DPkg::Lock::Timeout=600 update -qq
fi
install_packages crossbuild-essential-arm64 g++-aarch64-linux-gnu qemu-user \
  pkgconf:arm64 libcups2-dev:arm64 libcupsimage2-dev:arm64 libjbig-dev:arm64 \
  libzstd-dev:arm64 libpng-dev:arm64 libjpeg-dev:arm64 libpappl-dev:arm64 libpam0g-dev:arm64 \
  libavahi-client-dev:arm64 \
  libqpdf-dev:arm64 \
  libgtest-dev:arm64 libgmock-dev:arm64
if [ -e /proc/sys/fs/binfmt_misc/qemu-aarch64 ]; then
  step "binfmt_misc runs arm64 programs here; the tests call qemu themselves all the same"
fi

# ---- cross build ----
step "cross-building for arm64 in $build_dir"
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" \
  -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/toolchain-aarch64-linux-gnu.cmake" \
  -DQV_BUILD_BENCH=OFF >"$logs/configure.log" 2>&1 || {
  cat "$logs/configure.log"
  fail "cmake configure"
}
cmake --build "$build_dir" -j "$(nproc)" >"$logs/build.log" 2>&1 || {
  tail -n 60 "$logs/build.log"
  fail "cross build (log: $logs/build.log)"
}
if grep -n 'warning' "$logs/build.log"; then
  fail "warnings in the arm64 build"
fi
is_arm64() { readelf -h "$1" 2>/dev/null | grep -q 'Machine: *AArch64'; }
for program in qv_rastertogdi tools/qvpdl-decode printerapp/qv-printer-app tests/qv_e2e_tests; do
  is_arm64 "$build_dir/$program" || fail "$build_dir/$program is not an arm64 program"
done
qemu=$(sed -n 's/^QV_QEMU_AARCH64:FILEPATH=//p' "$build_dir/CMakeCache.txt")
[ -x "$qemu" ] || fail "the build found no qemu-aarch64"

# ---- tests under qemu ----
# Prints the gtest summary; fails unless every selected test ran and passed.
run_tests() {
  local name="$1" binary="$2" filter="$3" expected="$4"
  step "$name"
  local log="$logs/$name.log"
  if ! "$qemu" "$build_dir/tests/$binary" --gtest_filter="$filter" >"$log" 2>&1; then
    grep -E '^\[  FAILED  \]|Failure|error' "$log" | head -n 40 || tail -n 40 "$log"
    fail "$name under qemu (log: $log)"
  fi
  local passed
  passed=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\?\.$/\1/p' "$log")
  [ "${passed:-0}" -ge "$expected" ] || fail "$name ran ${passed:-0} tests, expected $expected"
  echo "test-arm64: $name: $passed passed"
  tests_passed=$((tests_passed + passed))
}
tests_passed=0
run_tests unit-tests qv_unit_tests '*' 200
run_tests printer-app-unit-tests qv_printer_app_tests '*' 10
run_tests output-digests qv_e2e_tests 'Jobs/OutputDigest.*' 34
run_tests end-to-end qv_e2e_tests "$(
  IFS=:
  end_to_end=(
    'PdfInput.GhostscriptRendersTheDocumentFromStandardInputOrTheFileArgument'
    'PagesAndBindings/BookletSides.ComeInFoldOrderAndLeaveNoFileBehind/31PagesLeft'
    'Grids/PosterPieces.CutTheEnlargedPageInRowMajorOrder/*'
    'PosterPrint.PiecesOfOnePageShareItsNumber'
    'PrinterAppTest.JobsCarryTheirSettingsToThePrinter'
    'PrinterAppTest.BrokenDocumentsAbortAndTheNextJobPrints'
  )
  echo "${end_to_end[*]}"
)" 8

# ---- Debian packages ----
# Copies what git would commit into $1/src and builds the binary packages
# for host architecture $2 without their tests.
build_packages() {
  local work="$1" host_arch="$2"
  rm -rf "$work"
  mkdir -p "$work/src"
  git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' file; do if [ -e "$file" ]; then printf '%s\0' "$file"; fi; done |
    tar --null -T - -cf - | tar -xf - -C "$work/src"
  # dpkg checks that the C compiler builds for the host architecture.
  local triplet
  triplet=$(dpkg-architecture -a "$host_arch" -qDEB_HOST_GNU_TYPE 2>/dev/null)
  if ! (cd "$work/src" &&
    CC="$triplet-gcc" CXX="$triplet-g++" \
      DEB_BUILD_OPTIONS="nocheck parallel=$(nproc)${DEB_BUILD_OPTIONS:+ $DEB_BUILD_OPTIONS}" \
      dpkg-buildpackage -b -us -uc --host-arch "$host_arch" -Pnocheck) >"$work/build.log" 2>&1; then
    tail -n 60 "$work/build.log"
    fail "dpkg-buildpackage --host-arch $host_arch (log: $work/build.log)"
  fi
  if grep -n 'warning' "$work/build.log"; then
    fail "warnings in the $host_arch package build"
  fi
}
version=$(dpkg-parsechangelog -S Version)
packages=(printer-driver-qvpdl qv-printer-app)

step "cross-building the arm64 packages"
deb_dir="$build_dir/deb"
build_packages "$deb_dir" arm64
for package in "${packages[@]}"; do
  deb="$deb_dir/${package}_${version}_arm64.deb"
  [ -f "$deb" ] || fail "$deb was not built"
  [ "$(dpkg-deb -f "$deb" Architecture)" = arm64 ] || fail "$deb is not for arm64"
  rm -rf "$deb_dir/contents"
  dpkg-deb -x "$deb" "$deb_dir/contents"
  while IFS= read -r -d '' file; do
    if head -c 4 "$file" | grep -q 'ELF'; then
      is_arm64 "$file" || fail "$package holds ${file#"$deb_dir"/contents} not built for arm64"
    fi
  done < <(find "$deb_dir/contents" -type f -print0)
done

step "lintian on the arm64 packages"
lintian_status=0
lintian_output=$(lintian --fail-on error,warning --display-info \
  "$deb_dir/qv-rastertogdi_${version}_arm64.changes" 2>&1) || lintian_status=$?
lintian_output=$(grep -v '^running with root privileges is not recommended!$' <<<"$lintian_output" || true)
[ -z "$lintian_output" ] || echo "$lintian_output"
if [ "$lintian_status" -ne 0 ] || grep -q '^[EW]: ' <<<"$lintian_output"; then
  fail "lintian reports errors or warnings on the arm64 packages"
fi

if [ ! -f "$amd64_deb_dir/printer-driver-qvpdl_${version}_amd64.deb" ]; then
  step "building the amd64 packages to compare with"
  amd64_deb_dir="$build_dir/deb-amd64"
  build_packages "$amd64_deb_dir" amd64
fi
step "comparing the arm64 packages with the amd64 ones in $amd64_deb_dir"
# Mode and path of every entry, the multiarch triplet made the same.
file_list() {
  dpkg-deb -c "$1" | awk '{print $1, $6, $7, $8}' | sed 's/aarch64-linux-gnu/x86_64-linux-gnu/g' | sort
}
# The package names a Depends field names, without versions.
dependency_names() {
  dpkg-deb -f "$1" Depends | tr ',|' '\n' | sed 's/(.*)//; s/:any//; s/[[:space:]]//g' |
    grep -v '^$' | sort -u
}
for package in "${packages[@]}"; do
  arm64_deb="$deb_dir/${package}_${version}_arm64.deb"
  amd64_deb="$amd64_deb_dir/${package}_${version}_amd64.deb"
  [ -f "$amd64_deb" ] || fail "$amd64_deb is missing"
  diff -u <(file_list "$amd64_deb") <(file_list "$arm64_deb") ||
    fail "$package holds other files on arm64 than on amd64"
  diff -u <(dependency_names "$amd64_deb") <(dependency_names "$arm64_deb") ||
    fail "$package depends on other packages on arm64 than on amd64"
  echo "test-arm64: $package: $(file_list "$arm64_deb" | wc -l) entries as on amd64;" \
    "Depends: $(dpkg-deb -f "$arm64_deb" Depends)"
done
step "passed"
echo "test-arm64: $tests_passed passed, 0 failed"
