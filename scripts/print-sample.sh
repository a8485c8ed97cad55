#!/usr/bin/env bash
# Sets up, builds, and prints the bundled test chart through the filter with the
# bundled PPD, the way the spooler runs it: the PPD's filter takes CUPS raster,
# so the chart is first rendered to gray raster by Ghostscript (as the spooler's
# own PostScript-to-raster filter would), then fed to the filter on standard
# input. Writes the print stream to out/sample.qvpdl and a PNG preview of every
# printed page to out/sample-page-N.png.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
build_dir="${BUILD_DIR:-build}"
out="out"
mkdir -p "$out"
rm -f "$out"/sample-page-*.png

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
ppd="ppd/qv_rastertogdi.ppd"
raster="$work/sample.ras"
if ! gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=cups -r600x600 -dcupsBitsPerColor=8 \
  -dcupsColorOrder=0 -dcupsColorSpace=3 -sOutputFile="$raster" samples/testchart.ps \
  2>"$work/gs.log"; then
  cat "$work/gs.log" >&2
  echo "print-sample: Ghostscript could not render samples/testchart.ps" >&2
  exit 1
fi

# job user title copies options (the program name stands for the printer); PPD in the environment.
PPD="$ppd" "$build_dir/qv_rastertogdi" 1 "${USER:-user}" testchart.ps 1 "" \
  <"$raster" >"$out/sample.qvpdl"

previews="$work/previews"
"$build_dir/tools/qvpdl-decode" -q --png "$previews" "$out/sample.qvpdl"
count=0
for png in "$previews"/page-*.png; do
  [ -e "$png" ] || continue
  number=$((10#$(basename "$png" .png | sed 's/^page-//')))
  mv "$png" "$out/sample-page-$number.png"
  count=$((count + 1))
done
if [ "$count" -eq 0 ]; then
  echo "print-sample: the filter printed no page; see /tmp/qv_rastertogdi.log" >&2
  exit 1
fi
echo "print-sample: print stream in $out/sample.qvpdl ($(stat -c %s "$out/sample.qvpdl") bytes)"
echo "print-sample: $count page previews in $out/sample-page-1.png ... $out/sample-page-$count.png"
echo "print-sample: the filter's log is /tmp/qv_rastertogdi.log"
