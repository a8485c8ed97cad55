#!/usr/bin/env bash
# The same tree on Debian 13 "trixie" (GCC 14, clang 19, Ghostscript 10.05,
# CUPS 2.4.10, qpdf 12, systemd 257, PAPPL 1.3.1 rebuilt for 64-bit time),
# from a Debian 12 machine. This script
#   - makes a trixie root with mmdebstrap from the Debian archive this
#     machine's apt uses, kept in $QV_TRIXIE_CACHE (default
#     /var/cache/qv-trixie) between runs and made again when missing or
#     broken;
#   - enters it for each step in PID and mount namespaces of their own (the
#     root made a mount point, /proc, /sys, /dev, a fresh /run, the checkout
#     and the machine's ccache mounted in): the machine's mounts never
#     change, and when a step ends, or this script does however it ends,
#     every process of the step is killed and its mounts go with the
#     namespace;
#   - there runs scripts/setup.sh and the format check, then
#     scripts/test-packages.sh with PACKAGE_TESTS=yes: the tree is built once,
#     by the package build, which runs the test suite but the slow tests
#     tests/trixie-skip.txt names (QV_TRIXIE_TESTS=all runs them too); the
#     packages are checked with lintian, installed, printed through and
#     purged, and kept in build/deb/trixie/. Tests and packages run in a
#     network namespace with only loopback, which the discovery tests make
#     their own namespaces in;
#   - compares those packages with the Debian 12 ones of
#     scripts/test-packages.sh ($HOST_DEB_DIR, default build/deb/bookworm):
#     the same files (/lib being /usr/lib, as on both releases' merged /usr)
#     and the same dependencies but for the t64 names trixie gave libraries
#     whose ABI changed for 64-bit time and the libraries whose soname
#     trixie raised (libqpdf).
# Logs are in $BUILD_DIR (default build-trixie). Each step's time is printed
# at the end, also when one fails.
set -euo pipefail

# ---- `test-trixie.sh --enter ROOT NET COMMAND...`, inside the namespaces ----
# PID 1 of a new PID namespace in a private mount namespace: mounts what the
# system and the tests need in ROOT and runs COMMAND there in the checkout.
enter() {
  local root="$1" isolated_net="$2"
  shift 2
  # The root a mount point, as in a container: unshare(1), ip netns and the
  # tests make mounts private from there.
  mount --bind "$root" "$root"
  mount -t proc proc "$root/proc"
  mount --rbind /sys "$root/sys"
  mount --rbind /dev "$root/dev"
  mount -t tmpfs -o mode=0755 run "$root/run"
  # /tmp on disk (tests write whole print jobs), emptied for each step.
  mount --bind "$root/tmp" "$root/tmp"
  find "$root/tmp" -mindepth 1 -delete
  mkdir -p "$root$QV_SOURCE_DIR"
  mount --bind "$QV_SOURCE_DIR" "$root$QV_SOURCE_DIR"
  # A worktree's repository lies outside it; git lists the files from it.
  if [ -n "$QV_GIT_DIR" ] && [ ! -d "$root$QV_GIT_DIR/objects" ]; then
    mkdir -p "$root$QV_GIT_DIR"
    mount --bind "$QV_GIT_DIR" "$root$QV_GIT_DIR"
  fi
  mkdir -p "$root/var/cache/qv-ccache"
  if [ -n "$QV_CCACHE_DIR" ]; then
    mkdir -p "$QV_CCACHE_DIR"
    mount --bind "$QV_CCACHE_DIR" "$root/var/cache/qv-ccache"
  fi
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  if [ "$isolated_net" = yes ]; then
    ip link set lo up
  fi
  cd "$root"
  # Not exec'd: this shell stays PID 1 and reaps the orphans of the step.
  local status=0
  # shellcheck disable=SC2086,SC2016 # settings are words; the inner shell expands
  chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    CCACHE_DIR=/var/cache/qv-ccache $QV_CCACHE_SETTINGS \
    /bin/bash -c 'cd "$1" && shift && exec "$@"' bash "$QV_SOURCE_DIR" "$@" || status=$?
  exit "$status"
}

started=$SECONDS
step() { echo "test-trixie: $* ($((SECONDS - started)) s)"; }
fail() {
  echo "test-trixie: FAILED: $*" >&2
  exit 1
}

# Step times, printed at the end.
times=()
current_step=""
step_started=$SECONDS
timed_step() {
  if [ -n "$current_step" ]; then
    times+=("$(printf '%-20s %5d s' "$current_step" $((SECONDS - step_started)))")
  fi
  current_step="$1"
  step_started=$SECONDS
  [ -z "$1" ] || step "$1"
}
# shellcheck disable=SC2317 # called by the EXIT trap
print_times() {
  timed_step ""
  echo "test-trixie: step times:"
  printf 'test-trixie:   %s\n' "${times[@]}"
}

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

# The URI this machine's apt fetches `suite` from (one-line and deb822
# sources), empty when none.
archive_uri() {
  local suite="$1"
  cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
    awk -v suite="$suite" '$1 == "deb" {
      for (i = 2; i < NF; i++) if ($i ~ /^[a-z]+:\/\//) { if ($(i + 1) == suite) print $i; break } }'
  cat /etc/apt/sources.list.d/*.sources 2>/dev/null |
    awk -v suite="$suite" '
      function stanza_end() { if (uri != "" && found) print uri; uri = ""; found = 0 }
      /^[[:space:]]*$/ { stanza_end() }
      /^URIs:/ { uri = $2 }
      /^Suites:/ { for (i = 2; i <= NF; i++) if ($i == suite) found = 1 }
      END { stanza_end() }'
}

# Mounts of this namespace at or below a directory.
mounted_below() { awk -v dir="$1" '$5 == dir || index($5, dir "/") == 1' /proc/self/mountinfo; }

# Runs "$@" in the root in fresh PID and mount namespaces; after --net, in
# a network namespace with only loopback too. Should this script end, however
# it ends, unshare is killed (--pdeathsig), and with unshare the namespace's
# PID 1 (--kill-child), and with that every process of the namespace.
enter_pid=""
in_trixie() {
  local net=no unshare_options=()
  if [ "$1" = --net ]; then
    net=yes
    unshare_options+=(--net)
    shift
  fi
  QV_SOURCE_DIR="$source_dir" QV_GIT_DIR="$git_dir" QV_CCACHE_DIR="$ccache_dir" \
    QV_CCACHE_SETTINGS="$ccache_settings" \
    setpriv --pdeathsig KILL \
    unshare --fork --pid --mount --propagation private --kill-child "${unshare_options[@]}" \
    bash "$source_dir/scripts/test-trixie.sh" --enter "$root" "$net" "$@" &
  enter_pid=$!
  local status=0
  wait "$enter_pid" || status=$?
  enter_pid=""
  return "$status"
}
# shellcheck disable=SC2317 # called by the EXIT trap
stop_entered() {
  if [ -n "$enter_pid" ]; then
    kill -KILL "$enter_pid" 2>/dev/null || true
    wait "$enter_pid" 2>/dev/null || true
    enter_pid=""
  fi
}

# Runs one step in the root with its output in $logs/$1.log.
logged() {
  local name="$1"
  shift
  if ! in_trixie "$@" >"$logs/$name.log" 2>&1; then
    tail -n 60 "$logs/$name.log"
    fail "$name (log: $logs/$name.log)"
  fi
}

usable_root() {
  local audit
  [ -f "$root/.qv-trixie-ready" ] &&
    grep -qx 'VERSION_CODENAME=trixie' "$root/etc/os-release" 2>/dev/null &&
    audit=$(chroot "$root" /usr/bin/dpkg --audit 2>&1) && [ -z "$audit" ]
}

make_root() {
  local mirror security_mirror
  mirror="${QV_TRIXIE_MIRROR:-$(archive_uri bookworm | head -n 1)}"
  security_mirror="${QV_TRIXIE_SECURITY_MIRROR:-$(archive_uri bookworm-security | head -n 1)}"
  mirror="${mirror:-http://deb.debian.org/debian}"
  security_mirror="${security_mirror:-http://deb.debian.org/debian-security}"
  [ -z "$(mounted_below "$cache")" ] || fail "something is mounted below $cache; not deleting it"
  rm -rf --one-file-system "$root" "$root.new"
  step "making a trixie root in $root from $mirror"
  # mmdebstrap mounts /proc, /dev and /sys in the root while it works: in
  # namespaces of its own, an interrupted run leaves no mount behind. The
  # hook gets the root as $1.
  # shellcheck disable=SC2016
  if ! setpriv --pdeathsig KILL unshare --fork --pid --mount --propagation private --kill-child \
    mmdebstrap --mode=root --variant=minbase --include=ca-certificates \
    --customize-hook='printf "127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n" >"$1/etc/hosts"' \
    trixie "$root.new" \
    "deb $mirror trixie main" "deb $mirror trixie-updates main" \
    "deb $security_mirror trixie-security main" >"$cache/mmdebstrap.log" 2>&1; then
    tail -n 30 "$cache/mmdebstrap.log"
    fail "mmdebstrap (log: $cache/mmdebstrap.log)"
  fi
  mv "$root.new" "$root"
  touch "$root/.qv-trixie-ready"
}

# Mode, path and link target of every entry, /lib as /usr/lib.
file_list() {
  dpkg-deb -c "$1" | awk '{sub(/^\.\/lib\//, "./usr/lib/", $6); print $1, $6, $7, $8}' | sort -u
}
# The package names a Depends field names, without versions and with the
# sed expression $2 applied.
dependency_names() {
  dpkg-deb -f "$1" Depends | tr ',|' '\n' | sed 's/(.*)//; s/:any//; s/[[:space:]]//g' |
    grep -v '^$' | sed "${2:-}" | sort -u
}

# Libraries whose soname trixie raised (a new ABI, not a new dependency),
# mapped back to bookworm's package name: qpdf 12 is libqpdf30, qpdf 11.3
# libqpdf29.
trixie_soname_bumps='s/^libqpdf30$/libqpdf29/'

compare_packages() {
  local version arch package bookworm_deb trixie_deb
  version=$(dpkg-parsechangelog -S Version)
  arch=$(dpkg --print-architecture)
  if [ ! -f "$host_deb_dir/printer-driver-qvpdl_${version}_${arch}.deb" ]; then
    [ -z "${HOST_DEB_DIR:-}" ] || fail "no Debian 12 packages in $host_deb_dir"
    step "no Debian 12 packages in $host_deb_dir to compare with" \
      "(scripts/test-packages.sh builds them); not compared"
    return 0
  fi
  for package in printer-driver-qvpdl qv-printer-app; do
    bookworm_deb="$host_deb_dir/${package}_${version}_${arch}.deb"
    trixie_deb="$trixie_deb_dir/${package}_${version}_${arch}.deb"
    [ -f "$trixie_deb" ] || fail "$trixie_deb is missing"
    diff -u <(file_list "$bookworm_deb") <(file_list "$trixie_deb") ||
      fail "$package holds other files on trixie than on bookworm"
    diff -u <(dependency_names "$bookworm_deb") \
      <(dependency_names "$trixie_deb" "s/t64\$//; $trixie_soname_bumps") ||
      fail "$package depends on other packages on trixie than on bookworm, t64 names and" \
        "the library versions of trixie_soname_bumps aside"
    echo "test-trixie: $package: the same $(file_list "$trixie_deb" | wc -l) entries on both"
    echo "test-trixie:   bookworm Depends: $(dpkg-deb -f "$bookworm_deb" Depends)"
    echo "test-trixie:   trixie Depends:   $(dpkg-deb -f "$trixie_deb" Depends)"
  done
}

main() {
  cd "$(dirname "$0")/.."
  source_dir="$PWD"
  cache="${QV_TRIXIE_CACHE:-/var/cache/qv-trixie}"
  root="$cache/root"
  logs="$source_dir/${BUILD_DIR:-build-trixie}"
  trixie_deb_dir="build/deb/trixie"
  host_deb_dir="${HOST_DEB_DIR:-build/deb/bookworm}"

  local id codename
  id=$(. /etc/os-release && echo "${ID:-}")
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  if [ "$id" != debian ] || [ "$codename" != bookworm ]; then
    step "skipped: this leg runs Debian 13 from Debian 12, not from $id $codename"
    return 0
  fi
  if [ "$(id -u)" -ne 0 ]; then
    # The root, its mounts and namespaces need root, as apt does elsewhere.
    exec sudo --preserve-env=BUILD_DIR,HOST_DEB_DIR,QV_CTEST_JOBS,QV_TRIXIE_CACHE,QV_TRIXIE_MIRROR,QV_TRIXIE_SECURITY_MIRROR,QV_TRIXIE_TESTS \
      bash "$source_dir/scripts/test-trixie.sh"
  fi
  # No trap for INT or TERM: bash would run it only once the step it waits
  # for has ended. Ended by a signal, this script leaves no process behind
  # all the same (in_trixie), only the step times unprinted.
  trap 'stop_entered; print_times' EXIT

  local package
  for package in mmdebstrap debian-archive-keyring iproute2 util-linux; do
    if ! installed "$package"; then
      step "installing $package"
      DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 update -qq
      DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
        --no-install-recommends "$package" >/dev/null
    fi
  done
  git_dir=$(git rev-parse --path-format=absolute --git-common-dir 2>/dev/null || true)
  # The machine's ccache, shared: the trixie compilers have entries of their
  # own, which the next run finds.
  ccache_dir="" ccache_settings=""
  if command -v ccache >/dev/null; then
    ccache_dir=$(ccache -k cache_dir)
    ccache_settings="CCACHE_MAXSIZE=$(ccache -k max_size)"
    local base_dir
    base_dir=$(ccache -k base_dir)
    [ -z "$base_dir" ] || ccache_settings+=" CCACHE_BASEDIR=$base_dir"
    [ "$(ccache -k hash_dir)" = true ] || ccache_settings+=" CCACHE_NOHASHDIR=1"
  fi
  mkdir -p "$cache" "$logs"
  exec {cache_lock}>"$cache/lock"
  flock -w 3600 "$cache_lock" || fail "another run holds $cache/lock"

  timed_step "root"
  if usable_root; then
    step "reusing the trixie root in $root"
  else
    make_root
  fi

  timed_step "setup"
  logged setup bash scripts/setup.sh
  tail -n 1 "$logs/setup.log" | sed 's/^/test-trixie: /'

  timed_step "format"
  logged format bash scripts/check-format.sh

  timed_step "packages and tests"
  local exclude=""
  if [ "${QV_TRIXIE_TESTS:-}" != all ]; then
    exclude=$(sed 's/#.*//; s/[[:space:]]//g; /^$/d' tests/trixie-skip.txt | paste -sd '|')
    [ -z "$exclude" ] || step "leaving out the tests tests/trixie-skip.txt names: $exclude"
  fi
  logged packages --net env DEB_DIR="$trixie_deb_dir" PACKAGE_TESTS=yes \
    QV_CTEST_JOBS="${QV_CTEST_JOBS:-$(nproc)}" \
    QV_CTEST_EXCLUDE="$exclude" bash scripts/test-packages.sh
  grep '^test-packages: ' "$logs/packages.log" | sed 's/^/test-trixie: /'
  local test_seconds
  test_seconds=$(sed -n 's/^test-packages: .* tests passed.* in \([0-9]*\) s .*/\1/p' "$logs/packages.log")

  timed_step "package comparison"
  times+=("$(printf '%-20s %5s s' "  of which tests" "${test_seconds:-?}")")
  compare_packages
  [ -z "$(mounted_below "$root")" ] || fail "mounts left below $root"
  step "passed"
}

# Each call and its exit on one line, which bash reads whole before it runs
# it: editing this file during a run changes nothing of that run.
if [ "${1:-}" = --enter ]; then shift && enter "$@"; exit 1; fi
main "$@"; exit
