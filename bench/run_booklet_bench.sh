#!/usr/bin/env bash
# Long booklets and the other layout modes on a small print server.
#
# Booklets: the filter collects the whole document before it prints, keeping
# pages compressed in memory and parking the rest in TMPDIR. Jobs: 40 and 200
# pages of text at 600 dpi, 40 pages of text at 1200 dpi, and 40 pages of
# noise at 600 dpi, which no codec shrinks (the worst case).
#
# N-up and posters beside plain print of the same document: 40 text pages
# 9-up, and one text page as a poster of 16 sheets (the page held while its
# pieces are cut, 16 sheets printed). Each is run in turn with plain print of
# the same raster, and the ratios to it are printed.
#
# Per job: wall and CPU seconds, peak resident memory and the same in 8-bit
# page buffers (one page as read: an A4 page at the job's resolution), minor
# page faults, the peak bytes of parked pages in TMPDIR (sampled every 20 ms)
# and the files left there afterwards (always 0). Every figure is the median
# of BENCH_RUNS runs (default 3).
#
# Usage: bash bench/run_booklet_bench.sh   (BUILD_DIR, default build-bench)
#   COMPARE=/path/to/other/qv_rastertogdi adds a row per job for that filter.
#   JOBS="text40 noise40 nup9-40 poster16" runs only those jobs.
# Rasters are rendered into a scratch directory in TMPDIR and removed after
# each job; the largest (200 pages at 600 dpi) takes 7 GB.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${BUILD_DIR:-build-bench}"
BUILD_DIR="$build_dir" BUILD_TYPE=Release bash scripts/build.sh -DQV_BUILD_TESTS=OFF >/dev/null
filters=("$build_dir/qv_rastertogdi")
if [ -n "${COMPARE:-}" ]; then filters+=("$COMPARE"); fi
read -r -a jobs <<<"${JOBS:-text40 text200 text40-1200 noise40 nup9-40 poster16}"
runs="${BENCH_RUNS:-3}"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

source bench/documents.sh
source bench/park_sampler.sh

# One random sample per pixel at 600 dpi.
noise_ps() {
  cat <<EOF2
%!PS
<< /PageSize [595.2 841.8] >> setpagedevice
/noise (/dev/urandom) (r) file def
1 1 $1 {
  pop gsave 595.2 841.8 scale
  4960 7015 8 [4960 0 0 -7015 0 7015] noise image
  grestore showpage
} for
EOF2
}

render() {  # document.ps dpi output
  gs -q -dSAFER --permit-file-read=/dev/urandom -dBATCH -dNOPAUSE -sDEVICE=cups -r"$2" \
    -dcupsBitsPerColor=8 -dcupsColorOrder=0 -dcupsColorSpace=3 -sOutputFile="$3" "$1" \
    >/dev/null 2>&1
}

measure() {  # filter raster options ; prints "wall_s cpu_s kilobytes faults tmp_peak files_left"
  local peak left
  read -r peak left < <(sample_parked_bytes '%e %U %S %M %R' "$2" /dev/null \
    env PPD=ppd/qv_rastertogdi.ppd "$1" 1 bench bench 1 "$3")
  awk -v p="$peak" -v f="$left" '{ print $1, $2 + $3, $4, $5, p, f }' "$work/time"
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

# One row: label filter dpi figures... [plain figures], the ratios when given.
print_row() {  # label filter dpi wall cpu kb faults tmp_peak left [plain_kb plain_faults]
  awk -v j="$1" -v n="$2" -v dpi="$3" -v s="$4" -v c="$5" -v k="$6" -v r="$7" -v t="$8" \
      -v f="$9" -v pk="${10:-0}" -v pr="${11:-0}" 'BEGIN {
    if (length(n) > 28) n = "..." substr(n, length(n) - 24)
    page = int(595 * dpi / 72) * int(842 * dpi / 72)
    printf "%-20s %-28s | %7.2f %7.2f %8.1f %7.2f %8d %9.1f %6d", j, n, s, c, k / 1024,
           k * 1024 / page, r, t / 1048576, f
    if (pk > 0) printf " | %6.2f %6.2f", k / pk, r / pr
    printf "\n" }'
}

printf '%-20s %-28s | %7s %7s %8s %7s %8s %9s %6s | %6s %6s\n' job filter wall_s cpu_s peak_MB \
  buffers faults parked_MB files mem_x flt_x
for job in "${jobs[@]}"; do
  layout=""
  case "$job" in
    text40) text_ps 40 >"$work/doc.ps"; dpi=600 ;;
    text200) text_ps 200 >"$work/doc.ps"; dpi=600 ;;
    text40-1200) text_ps 40 >"$work/doc.ps"; dpi=1200 ;;
    noise40) noise_ps 40 >"$work/doc.ps"; dpi=600 ;;
    nup9-40) text_ps 40 >"$work/doc.ps"; dpi=600; layout="NUpEnabled=True PagesPerSide=9" ;;
    poster16) text_ps 1 >"$work/doc.ps"; dpi=600; layout="PosterEnabled=True PagesPerPoster=16" ;;
    *) echo "unknown job $job" >&2; exit 1 ;;
  esac
  render "$work/doc.ps" "$dpi" "$work/doc.ras"
  for filter in "${filters[@]}"; do
    if [ -z "$layout" ]; then
      options="BookletEnabled=True"
      if [ "$dpi" = 1200 ]; then options="$options Resolution=1200dpi"; fi
      read -r -a figures < <(for ((i = 0; i < runs; i++)); do
        measure "$filter" "$work/doc.ras" "$options"; done | median_columns)
      print_row "$job booklet" "$filter" "$dpi" "${figures[@]}"
      continue
    fi
    # The layout and plain print of the same raster, in turn.
    for ((i = 0; i < runs; i++)); do
      echo "$(measure "$filter" "$work/doc.ras" "") $(measure "$filter" "$work/doc.ras" "$layout")"
    done | median_columns >"$work/pair"
    read -r -a both <"$work/pair"
    print_row "$job plain" "$filter" "$dpi" "${both[@]:0:6}"
    print_row "$job" "$filter" "$dpi" "${both[@]:6:6}" "${both[2]}" "${both[3]}"
  done
  rm -f "$work/doc.ras"
done
echo "buffers: peak memory / one 8-bit A4 page at the job's resolution;" \
  "mem_x, flt_x: peak memory and minor faults / plain print of the same raster; medians of $runs runs"
