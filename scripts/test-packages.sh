#!/usr/bin/env bash
# Builds the Debian packages from a copy of this checkout in $DEB_DIR
# (default $BUILD_DIR/deb/<this release's code name>: build/deb/bookworm on
# Debian 12, build/deb/trixie on Debian 13) without their tests
# (scripts/test.sh has just run them), checks them with lintian, and
# installs them with dpkg into a scratch root, never into the machine's own:
# a private cupsd lists the installed models and prints through them, the
# printer application starts with the service unit's command line, the unit
# passes systemd-analyze verify, and remove and purge leave no file of the
# packages behind.
# PACKAGE_TESTS=yes builds the packages with their tests instead, which run
# in the package build (but those QV_CTEST_EXCLUDE matches), and installs
# with that build's test programs: the tree is built once, as the Debian 13
# leg of scripts/test.sh wants it.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir="$PWD"
build_dir="${BUILD_DIR:-build}"
release=$(. /etc/os-release && echo "${VERSION_CODENAME:-unknown}")
work="$source_dir/${DEB_DIR:-$build_dir/deb/$release}"
e2e_tests="$source_dir/$build_dir/tests/qv_e2e_tests"
build_options="nocheck parallel=$(nproc)"
profiles=(-Pnocheck)
if [ "${PACKAGE_TESTS:-no}" = yes ]; then
  build_options="parallel=$(nproc)"
  profiles=()
  e2e_tests="$work/src/obj-$(dpkg-architecture -qDEB_HOST_GNU_TYPE)/tests/qv_e2e_tests"
fi

started=$SECONDS
step() { echo "test-packages: $* ($((SECONDS - started)) s)"; }
fail() {
  echo "test-packages: FAILED: $*" >&2
  exit 1
}

# ---- build ----
# The copy holds what git would commit (tracked and new files, not ignored
# ones), so no build tree of the checkout goes into the packages.
rm -rf "$work"
mkdir -p "$work/src"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' file; do if [ -e "$file" ]; then printf '%s\0' "$file"; fi; done |
    tar --null -T - -cf - | tar -xf - -C "$work/src"
else
  tar --exclude='./build*' --exclude=./out -cf - . | tar -xf - -C "$work/src"
fi
step "building the packages"
if ! (cd "$work/src" &&
  DEB_BUILD_OPTIONS="$build_options${DEB_BUILD_OPTIONS:+ $DEB_BUILD_OPTIONS}" \
    dpkg-buildpackage -b -us -uc "${profiles[@]}") >"$work/build.log" 2>&1; then
  tail -n 60 "$work/build.log"
  fail "dpkg-buildpackage (log: $work/build.log)"
fi
# Warnings of the compilers and the Debian tools; a test's name is none.
if grep -n 'warning' "$work/build.log" | grep -v -E '^[0-9]+: *([0-9]+/[0-9]+ Test +#|Start +[0-9]+: )'; then
  fail "warnings in the package build"
fi
if [ "${PACKAGE_TESTS:-no}" = yes ]; then
  step "$(grep -E '^[0-9]+% tests passed' "$work/build.log")" \
    "in $(sed -n 's/^Total Test time (real) = *\([0-9]*\).*/\1/p' "$work/build.log") s"
fi
version=$(cd "$work/src" && dpkg-parsechangelog -S Version)
arch=$(dpkg --print-architecture)
driver_deb="$work/printer-driver-qvpdl_${version}_${arch}.deb"
app_deb="$work/qv-printer-app_${version}_${arch}.deb"
for deb in "$driver_deb" "$app_deb"; do
  [ -f "$deb" ] || fail "$deb was not built"
done

# ---- lintian ----
step "lintian"
lintian_status=0
lintian_output=$(lintian --fail-on error,warning --display-info \
  "$work"/*_"${version}_${arch}".changes 2>&1) || lintian_status=$?
lintian_output=$(grep -v '^running with root privileges is not recommended!$' <<<"$lintian_output" || true)
[ -z "$lintian_output" ] || echo "$lintian_output"
if [ "$lintian_status" -ne 0 ] || grep -q '^[EW]: ' <<<"$lintian_output"; then
  fail "lintian reports errors or warnings"
fi

# ---- what the packages hold ----
expect_files() {
  local deb="$1"
  shift
  local listing
  listing=$(dpkg-deb -c "$deb" | awk '{print $1, $6}')
  for entry in "$@"; do
    grep -qxF -e "$entry" <<<"$listing" || fail "$(basename "$deb") lacks $entry"
  done
}
expect_files "$driver_deb" \
  "-rwxr-xr-x ./usr/lib/cups/filter/qv_rastertogdi" \
  "-rw-r--r-- ./usr/share/cups/model/qv_rastertogdi/qv_rastertogdi.ppd" \
  "-rw-r--r-- ./usr/share/cups/model/qv_rastertogdi/qv_rastertogdi-pdf.ppd" \
  "-rw-r--r-- ./etc/qv_rastertogdi.conf" \
  "-rwxr-xr-x ./usr/bin/qvpdl-decode" \
  "-rw-r--r-- ./usr/share/man/man1/qvpdl-decode.1.gz" \
  "-rw-r--r-- ./usr/share/man/man5/qv_rastertogdi.conf.5.gz" \
  "-rw-r--r-- ./usr/share/man/man7/qv_rastertogdi.7.gz"
[ "$(dpkg-deb -f "$driver_deb" Depends | cut -d, -f1)" = "ghostscript" ] ||
  fail "printer-driver-qvpdl does not depend on ghostscript first"
[ "$(dpkg-deb --ctrl-tarfile "$driver_deb" | tar -xOf - ./conffiles)" = "/etc/qv_rastertogdi.conf" ] ||
  fail "/etc/qv_rastertogdi.conf is not the driver's one conffile"
expect_files "$app_deb" \
  "-rwxr-xr-x ./usr/bin/qv-printer-app" \
  "-rw-r--r-- ./usr/lib/sysusers.d/qv-printer-app.conf" \
  "-rw-r--r-- ./usr/lib/tmpfiles.d/qv-printer-app.conf" \
  "-rw-r--r-- ./usr/share/man/man1/qv-printer-app.1.gz"
# /lib or /usr/lib, as debhelper puts units on this release.
unit_path=$(dpkg-deb -c "$app_deb" | awk '$1 ~ /^-rw-r--r--/ {sub(/^\./, "", $6); print $6}' |
  grep -E '^(/usr)?/lib/systemd/system/qv-printer-app\.service$') ||
  fail "qv-printer-app lacks its service unit"
dpkg-deb -f "$app_deb" Depends | grep -q "printer-driver-qvpdl (= $version)" ||
  fail "qv-printer-app does not depend on its printer-driver-qvpdl"

if [ "$(id -u)" -ne 0 ]; then
  step "install tests skipped: dpkg --root and cupsd need root"
  exit 0
fi
[ -x "$e2e_tests" ] || fail "$e2e_tests is missing: build with tests first (scripts/build.sh)"

# ---- install into a scratch root ----
# dpkg --root keeps its own database in the root; dependencies are the
# machine's (--force-depends). Maintainer scripts run outside a chroot with
# DPKG_ROOT set, so systemd-sysusers, systemd-tmpfiles and deb-systemd-helper
# act on the root; the two commands that would reach a running systemd are
# replaced by stand-ins that only note their call.
root="$work/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
: >"$root/var/lib/dpkg/status"
stand_ins="$work/stand-ins"
mkdir -p "$stand_ins"
for command in systemctl deb-systemd-invoke; do
  printf '#!/bin/sh\necho "%s $*" >>"%s/calls"\n' "$command" "$stand_ins" >"$stand_ins/$command"
  chmod 755 "$stand_ins/$command"
done
in_root() {
  PATH="$stand_ins:$PATH" dpkg --root="$root" --force-depends --force-script-chrootless "$@" \
    >>"$work/dpkg.log" 2>&1 || {
    cat "$work/dpkg.log"
    fail "dpkg $*"
  }
}
# Paths (none has a space) of the files and links in packages.
package_files() {
  for deb in "$@"; do dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {sub(/^\./, "", $6); print $6}'; done
}

step "installing into $root"
in_root --install "$driver_deb" "$app_deb"
grep -q '^qv-printer-app:' "$root/etc/passwd" || fail "postinst made no user qv-printer-app"
spool_uid=$(stat -c %u "$root/var/spool/qv-printer-app") || fail "postinst made no spool directory"
[ "$spool_uid" = "$(awk -F: '$1 == "qv-printer-app" {print $3}' "$root/etc/passwd")" ] ||
  fail "the spool directory does not belong to qv-printer-app"
[ -L "$root/etc/systemd/system/multi-user.target.wants/qv-printer-app.service" ] ||
  fail "postinst did not enable qv-printer-app.service"

step "printing through the installed driver in a private cupsd"
QV_INSTALLED_ROOT="$root" QV_INSTALLED_BINDIR=/usr/bin "$e2e_tests" \
  --gtest_filter=CupsInstall.TheSpoolerListsTheInstalledModelsAndPrintsThroughThem \
  >"$work/cups-test.log" 2>&1 || {
  cat "$work/cups-test.log"
  fail "the installed driver in cupsd"
}
grep -q '^\[  PASSED  \] 1 test' "$work/cups-test.log" || {
  cat "$work/cups-test.log"
  fail "the installed driver test did not run"
}

# ---- the service unit ----
step "systemd-analyze verify"
unit="$root$unit_path"
# verify looks up the units it pulls in, ExecStart's program and the manual
# page of Documentation= in a root: the machine's units plus the package's.
# The root has a merged /usr: systemd 257 looks in /usr/lib/systemd/system
# only, debhelper on Debian 12 puts units in /lib/systemd/system.
unit_root="$work/unit-root"
mkdir -p "$unit_root/usr/lib/systemd/system" "$unit_root/usr/bin"
ln -s usr/lib "$unit_root/lib"
for units in $(realpath -e /lib/systemd/system /usr/lib/systemd/system 2>/dev/null | sort -u); do
  cp -a "$units/." "$unit_root/usr/lib/systemd/system/"
done
cp "$unit" "$unit_root$unit_path"
cp "$root/usr/bin/qv-printer-app" "$unit_root/usr/bin/"
if ! verify_output=$(MANPATH="$root/usr/share/man" systemd-analyze verify --root="$unit_root" \
  qv-printer-app.service 2>&1) || [ -n "$verify_output" ]; then
  echo "$verify_output"
  fail "systemd-analyze verify qv-printer-app.service"
fi
systemd-analyze security --offline=yes --root="$unit_root" qv-printer-app.service 2>/dev/null |
  grep 'Overall exposure level' || true

step "the printer application from the package, run as its service runs it"
# The unit's ExecStart as the service's user with STATE_DIRECTORY, on a free
# port, with a /tmp of its own (PrivateTmp=), the spool directory and the
# package's files in a scratch directory that user can reach. A printer made
# over IPP prints a PDF through the packaged filter to a file.
service_uid=$(awk -F: '$1 == "qv-printer-app" {print $3}' "$root/etc/passwd")
service_gid=$(awk -F: '$1 == "qv-printer-app" {print $4}' "$root/etc/passwd")
app_dir=$(mktemp -d /var/tmp/qv_printer_app_XXXXXX)
app_pid=""
stop_app() {
  if [ -n "$app_pid" ]; then
    kill "$app_pid" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
    app_pid=""
  fi
}
trap 'stop_app; rm -rf "$app_dir"' EXIT
chmod 755 "$app_dir"
cp -a "$root/usr" "$app_dir/"
mkdir "$app_dir/state" "$app_dir/spool" "$app_dir/out" "$app_dir/tmp"
chown "$service_uid:$service_gid" "$app_dir/state" "$app_dir/spool" "$app_dir/out"
chmod 1777 "$app_dir/tmp"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
read -r -a app_command <<<"$(sed -n 's/^ExecStart=//p' "$unit")"
replaced=0
for index in "${!app_command[@]}"; do
  case "${app_command[$index]}" in
    /usr/bin/qv-printer-app) app_command[index]="$app_dir/usr/bin/qv-printer-app" ;;
    spool-directory=/var/spool/qv-printer-app) app_command[index]="spool-directory=$app_dir/spool" ;;
    server-port=8631) app_command[index]="server-port=$port" ;;
    *) continue ;;
  esac
  replaced=$((replaced + 1))
done
[ "$replaced" -eq 3 ] || fail "ExecStart is not the program, spool and port this test knows: ${app_command[*]}"
# The printer below prints to a file: a device the server takes only for testing.
app_command+=(-o allow-file-devices=testing)
if ! unshare --mount true 2>/dev/null; then
  fail "unshare --mount is not available for the service's private /tmp"
fi
# shellcheck disable=SC2016 # expanded by the inner shell
unshare --mount --propagation private sh -c 'mount --bind "$1" /tmp && shift && exec "$@"' sh \
  "$app_dir/tmp" setpriv --reuid="$service_uid" --regid="$service_gid" --clear-groups \
  env STATE_DIRECTORY="$app_dir/state" \
  QV_PRINTER_APP_FILTER="$app_dir/usr/lib/cups/filter/qv_rastertogdi" \
  QV_PRINTER_APP_PPD="$app_dir/usr/share/cups/model/qv_rastertogdi/qv_rastertogdi.ppd" \
  "${app_command[@]}" >"$work/app.log" 2>&1 &
app_pid=$!

cat >"$app_dir/create-printer.test" <<EOF
{
  NAME "Create-Printer"
  OPERATION Create-Printer
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri system-uri \$uri
  ATTR keyword printer-service-type print
  ATTR keyword smi55357-driver qvpdl
  ATTR uri smi55357-device-uri file://$app_dir/out
  GROUP printer-attributes-tag
  ATTR name printer-name QV
  STATUS successful-ok
}
EOF
created=no
for _ in $(seq 50); do
  if ipptool -T 5 "ipp://localhost:$port/ipp/system" "$app_dir/create-printer.test" \
    >"$work/ipp.log" 2>&1; then
    created=yes
    break
  fi
  kill -0 "$app_pid" 2>/dev/null || break
  sleep 0.2
done
if [ "$created" != yes ]; then
  cat "$work/ipp.log" "$work/app.log"
  fail "qv-printer-app did not make a printer over IPP on port $port"
fi
gs -q -dSAFER -sDEVICE=pdfwrite -o "$app_dir/two-pages.pdf" -c \
  '<< /PageSize [595 842] >> setpagedevice 100 600 100 100 rectfill showpage
   300 600 100 100 rectfill showpage'
ipptool -T 30 -f "$app_dir/two-pages.pdf" "ipp://localhost:$port/ipp/print/QV" \
  print-job-and-wait.test >>"$work/ipp.log" 2>&1 || {
  cat "$work/ipp.log" "$work/app.log"
  fail "the printer application did not print a PDF"
}
printed=("$app_dir"/out/*.prn)
[ -f "${printed[0]}" ] || fail "the printer application wrote no print stream to $app_dir/out"
decoded=$("$root/usr/bin/qvpdl-decode" --quiet "${printed[0]}") || fail "qvpdl-decode: $decoded"
grep -q ', 2 pages, ' <<<"$decoded" || fail "the printer application printed: $decoded"
for _ in $(seq 50); do
  [ -s "$app_dir/state/qv-printer-app.state" ] && break
  sleep 0.2
done
[ -s "$app_dir/state/qv-printer-app.state" ] ||
  fail "the printer application kept no state in \$STATE_DIRECTORY"
stop_app
rm -rf "$app_dir"
trap - EXIT

# ---- remove and purge ----
# What the service leaves at run time: its state and a job.
mkdir -p "$root/var/lib/qv-printer-app"
echo state >"$root/var/lib/qv-printer-app/qv-printer-app.state"
echo job >"$root/var/spool/qv-printer-app/job-1.pwg"

step "removing"
in_root --remove qv-printer-app printer-driver-qvpdl
for file in $(package_files "$driver_deb" "$app_deb"); do
  if [ "$file" != /etc/qv_rastertogdi.conf ] && { [ -e "$root$file" ] || [ -L "$root$file" ]; }; then
    fail "remove left $file"
  fi
done
[ -f "$root/etc/qv_rastertogdi.conf" ] || fail "remove took the conffile /etc/qv_rastertogdi.conf"
[ -f "$root/var/lib/qv-printer-app/qv-printer-app.state" ] || fail "remove took the service's state"

step "purging"
in_root --purge qv-printer-app printer-driver-qvpdl
for file in $(package_files "$driver_deb" "$app_deb"); do
  if [ -e "$root$file" ] || [ -L "$root$file" ]; then
    fail "purge left $file"
  fi
done
# Left: dpkg's database, and the system user (kept, as Debian keeps users:
# files it owned elsewhere must not pass to a new user with its number).
left=$(cd "$root" && find . ! -type d ! -path './var/lib/dpkg/*' \
  ! -regex '\./etc/\(passwd\|group\|shadow\|gshadow\)-?' ! -path ./etc/.pwd.lock | sort)
if [ -n "$left" ]; then
  echo "$left"
  fail "purge left files behind"
fi
left_dirs=$(cd "$root" && find . -mindepth 1 -type d ! -path './var/lib/dpkg*' | sort | tr '\n' ' ')
step "passed; empty directories left in the root: ${left_dirs:-none}"
