#!/usr/bin/env bash
# Times the filter on 10-page A4 documents (text and photo-like), rendered to
# gray CUPS raster at 600 dpi and at 1200 dpi (printed with Resolution=Fineness),
# against a floor measured in the same run: qv_raster_floor reads the same
# raster row by row, thresholds it and JBIG-encodes the bands that are not
# white, holding one band (its memory is the least any filter needs). The
# text document is also printed on A4 long-edge feed (A4L), where every page
# takes a quarter turn.
#
# Prints, per document: CPU seconds (user + system) of the filter and of the
# floor and their ratio, peak resident memory of both and the filter's in
# 8-bit page buffers, and the filter's minor page faults for the 10-page job
# and for a 1-page job of its first page, with their ratio (a filter that
# keeps its buffers from page to page faults little more for ten pages than
# for one). Every figure is the median of BENCH_RUNS runs (default 5); the
# filter and the floor run in turn and the CPU ratio is the median of the
# ratios of each pair, the steadier figure on a machine shared with other work.
#
# Then the layout modes on a 40-page text document at 600 dpi: a booklet (it
# holds the whole document, parking pages beyond its memory budget in TMPDIR),
# 9-up, and normal print for comparison. Per job: wall and CPU seconds, peak
# resident memory, minor page faults, the peak bytes of parked pages in TMPDIR
# (sampled every 20 ms) and the files left there after the run (always 0).
#
# Usage: bash bench/run_filter_bench.sh   (BUILD_DIR, default build-bench;
# FILTER, default the filter built there; BENCH_RUNS)
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${BUILD_DIR:-build-bench}"
BUILD_DIR="$build_dir" BUILD_TYPE=Release bash scripts/build.sh -DQV_BUILD_TESTS=OFF >/dev/null

filter="${FILTER:-$build_dir/qv_rastertogdi}"
runs="${BENCH_RUNS:-5}"
floor="$build_dir/bench/qv_raster_floor"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Ten pages of running text in three sizes.
source bench/documents.sh
source bench/park_sampler.sh
text_ps 10 >"$work/text.ps"

# Ten pages of smooth, photo-like tones.
photo_ps 10 >"$work/photo.ps"

render() {  # document dpi output
  gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=cups -r"$2" -dcupsBitsPerColor=8 \
    -dcupsColorOrder=0 -dcupsColorSpace=3 -sOutputFile="$3" "$1" 2>/dev/null
}

measure() {  # input command... ; prints "wall_seconds cpu_seconds kilobytes minor_faults"
  local input="$1"
  shift
  /usr/bin/time -f '%e %U %S %M %R' -o "$work/time" "$@" <"$input" >"$work/out" 2>/dev/null
  awk '{ print $1, $2 + $3, $4, $5 }' "$work/time"
}

median_of_runs() {  # input command... ; the median of each column over $runs runs
  local i
  for ((i = 0; i < runs; i++)); do
    measure "$@"
  done | median_columns
}

median_columns() {  # the median of each column of the lines on standard input
  awk '{ for (c = 1; c <= NF; c++) v[c, NR] = $c; n = NR; cols = NF }
    END {
      for (c = 1; c <= cols; c++) {
        for (i = 1; i <= n; i++) s[i] = v[c, i]
        for (i = 2; i <= n; i++) for (j = i; j > 1 && s[j - 1] > s[j]; j--) {
          t = s[j]; s[j] = s[j - 1]; s[j - 1] = t }
        printf "%s%s", (n % 2 ? s[(n + 1) / 2] : (s[n / 2] + s[n / 2 + 1]) / 2), (c < cols ? " " : "\n")
      }
    }'
}

text_ps 1 >"$work/text1.ps"
sed 's/^1 1 10 {/1 1 1 {/' "$work/photo.ps" >"$work/photo1.ps"

printf '%-6s %4s %-5s | %8s %8s %6s | %9s %8s %7s | %8s %8s %6s\n' doc dpi paper \
  filt_cpu flr_cpu cpu_x filter_MB floor_MB buffers faults10 faults1 flt_x
for job in "text 600 A4" "photo 600 A4" "text 1200 A4" "photo 1200 A4" "text 600 A4L"; do
  read -r document dpi paper <<<"$job"
  raster="$work/$document-$dpi.ras"
  single="$work/$document-$dpi-1.ras"
  if [ ! -f "$raster" ]; then
    render "$work/$document.ps" "$dpi" "$raster"
    render "$work/${document}1.ps" "$dpi" "$single"
  fi
  options="PageSize=$paper"
  halve=""
  if [ "$dpi" = 1200 ]; then
    options="$options Resolution=Fineness"
    halve="--halve"
  fi
  # Filter and floor run in turn, so that both see the same machine; the
  # ratio is taken per pair and its median reported.
  for ((i = 0; i < runs; i++)); do
    read -r _ fc fk ff < <(measure "$raster" \
      env PPD=ppd/qv_rastertogdi.ppd "$filter" 1 bench bench 1 "$options")
    read -r _ gc gk _ < <(measure /dev/null "$floor" $halve "$raster")
    echo "$fc $fk $ff $gc $gk $(awk -v f="$fc" -v g="$gc" 'BEGIN { print (g > 0 ? f / g : 0) }')"
  done >"$work/pairs"
  read -r filter_cpu filter_kb filter_faults floor_cpu floor_kb cpu_ratio \
    < <(median_columns <"$work/pairs")
  read -r _ _ _ single_faults < <(median_of_runs "$single" \
    env PPD=ppd/qv_rastertogdi.ppd "$filter" 1 bench bench 1 "$options")
  # One 8-bit page buffer: the raster page as read.
  page_bytes=$(( (595 * dpi / 72) * (842 * dpi / 72) ))
  awk -v d="$document" -v dpi="$dpi" -v p="$paper" -v fc="$filter_cpu" -v gc="$floor_cpu" \
      -v fk="$filter_kb" -v gk="$floor_kb" -v pb="$page_bytes" -v f10="$filter_faults" \
      -v f1="$single_faults" -v cx="$cpu_ratio" 'BEGIN {
    printf "%-6s %4d %-5s | %8.2f %8.2f %6.2f | %9.1f %8.1f %7.2f | %8d %8d %6.2f\n", d, dpi, p,
           fc, gc, cx, fk / 1024, gk / 1024, fk * 1024 / pb,
           f10, f1, (f1 > 0 ? f10 / f1 : 0) }'
done
echo "cpu_x: median of filter / floor CPU over runs in turn;" \
  "buffers: filter peak memory / one 8-bit page;" \
  "flt_x: minor faults of the 10-page job / the 1-page job; medians of $runs runs"

# ---- Layout modes ----

rm -f "$work"/*.ras
text_ps 40 >"$work/text40.ps"
render "$work/text40.ps" 600 "$work/text40.ras"

measure_layout() {  # raster options ; prints "wall_s cpu_s kilobytes faults tmp_peak files_left"
  local peak left
  read -r peak left < <(sample_parked_bytes '%e %U %S %M %R' "$1" "$work/out" \
    env PPD=ppd/qv_rastertogdi.ppd "$filter" 1 bench bench 1 "$2")
  awk -v p="$peak" -v f="$left" '{ print $1, $2 + $3, $4, $5, p, f }' "$work/time"
}

echo
printf '%-18s | %8s %8s %9s %8s %11s %10s\n' job filter_s filt_cpu filter_MB faults tmp_peak_MB \
  files_left
for job in "booklet:BookletEnabled=True" "9-up:NUpEnabled=True PagesPerSide=9" "normal:"; do
  label="${job%%:*}"
  options="${job#*:}"
  read -r seconds cpu kb faults tmp_peak left < <(measure_layout "$work/text40.ras" "$options")
  awk -v l="40 pages $label" -v s="$seconds" -v c="$cpu" -v k="$kb" -v r="$faults" \
      -v t="$tmp_peak" -v f="$left" 'BEGIN {
    printf "%-18s | %8.2f %8.2f %9.1f %8d %11.1f %10d\n", l, s, c, k / 1024, r, t / 1048576, f }'
done
