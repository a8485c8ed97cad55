#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

packages=(
  build-essential g++ clang clang-format libclang-rt-dev cmake ninja-build pkg-config
  libcups2-dev libcupsimage2-dev libjbig-dev jbigkit-bin
  libgtest-dev libgmock-dev libbenchmark-dev libpng-dev libjpeg-dev libqpdf-dev
  ghostscript qpdf cups cups-client cups-filters cups-ppdc cups-browsed
  netpbm time ccache
  liblz4-dev libzstd-dev
  libpappl-dev libavahi-client-dev cups-ipp-utils chromium chromium-driver python3
  debhelper dpkg-dev lintian fakeroot systemd
  avahi-daemon avahi-utils libnss-mdns dbus libpam-modules libpam-runtime iproute2 openssl
  passwd util-linux curl git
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
# Installing avahi-daemon must not start it: the discovery tests run their
# own inside a network namespace, and one on the machine's real interfaces
# would announce to its network. Services stay stopped while this installs.
policy=/usr/sbin/policy-rc.d
own_policy=0
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$policy" >/dev/null
  $SUDO chmod 755 "$policy"
  own_policy=1
fi
restore_policy() { if [ "$own_policy" = 1 ]; then $SUDO rm -f "$policy"; fi; }
trap restore_policy EXIT
$SUDO apt-get -o DPkg::Lock::Timeout=600 update -qq
$SUDO apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
# On a systemd machine the units are enabled for the next boot: not wanted here.
# cups-browsed likewise: the desktop test runs its own in a namespace.
if command -v systemctl >/dev/null && [ -d /run/systemd/system ]; then
  if [[ " ${missing[*]} " == *" avahi-daemon "* ]]; then
    $SUDO systemctl disable --now avahi-daemon.service avahi-daemon.socket >/dev/null 2>&1 || true
  fi
  if [[ " ${missing[*]} " == *" cups-browsed "* ]]; then
    $SUDO systemctl disable --now cups-browsed.service >/dev/null 2>&1 || true
  fi
fi
