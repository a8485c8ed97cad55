#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

packages=(
  build-essential g++ clang clang-format libclang-rt-14-dev cmake ninja-build pkg-config
  libcups2-dev libcupsimage2-dev libjbig-dev jbigkit-bin
  libgtest-dev libgmock-dev libbenchmark-dev libpng-dev
  ghostscript cups cups-client cups-filters cups-ppdc
  netpbm time ccache
  liblz4-dev libzstd-dev
  libpappl-dev cups-ipp-utils chromium chromium-driver python3
  debhelper dpkg-dev lintian fakeroot systemd
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all packages present"
  exit 0
fi

echo "setup: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
