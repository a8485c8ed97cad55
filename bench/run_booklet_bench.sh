#!/usr/bin/env bash
# Long booklets on a small print server: the filter collects the whole
# document before it prints, keeping pages compressed in memory and parking
# the rest in TMPDIR. Per job: wall and CPU seconds, peak resident memory,
# the peak bytes of parked pages in TMPDIR (sampled every 20 ms) and the files
# left there afterwards (always 0).
#
# Jobs: 40 and 200 pages of text at 600 dpi, 40 pages of text at 1200 dpi,
# and 40 pages of noise at 600 dpi, which no codec shrinks (the worst case).
#
# Usage: bash bench/run_booklet_bench.sh   (BUILD_DIR, default build-bench)
#   COMPARE=/path/to/other/qv_rastertogdi adds a row per job for that filter.
#   JOBS="text40 noise40" runs only those jobs.
# Rasters are rendered into a scratch directory in TMPDIR and removed after
# each job; the largest (200 pages at 600 dpi) takes 7 GB.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${BUILD_DIR:-build-bench}"
BUILD_DIR="$build_dir" BUILD_TYPE=Release bash scripts/build.sh -DQV_BUILD_TESTS=OFF >/dev/null
filters=("$build_dir/qv_rastertogdi")
if [ -n "${COMPARE:-}" ]; then filters+=("$COMPARE"); fi
read -r -a jobs <<<"${JOBS:-text40 text200 text40-1200 noise40}"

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

measure() {  # filter raster options ; prints "wall_s cpu_s kilobytes tmp_peak files_left"
  local peak left
  read -r peak left < <(sample_parked_bytes '%e %U %S %M' "$2" /dev/null \
    env PPD=ppd/qv_rastertogdi.ppd "$1" 1 bench bench 1 "$3")
  awk -v p="$peak" -v f="$left" '{ print $1, $2 + $3, $4, p, f }' "$work/time"
}

printf '%-22s %-28s | %8s %8s %9s %11s %10s\n' job filter wall_s cpu_s peak_MB parked_MB \
  files_left
for job in "${jobs[@]}"; do
  case "$job" in
    text40) text_ps 40 >"$work/doc.ps"; dpi=600 ;;
    text200) text_ps 200 >"$work/doc.ps"; dpi=600 ;;
    text40-1200) text_ps 40 >"$work/doc.ps"; dpi=1200 ;;
    noise40) noise_ps 40 >"$work/doc.ps"; dpi=600 ;;
    *) echo "unknown job $job" >&2; exit 1 ;;
  esac
  options="BookletEnabled=True"
  if [ "$dpi" = 1200 ]; then options="$options Resolution=1200dpi"; fi
  render "$work/doc.ps" "$dpi" "$work/doc.ras"
  for filter in "${filters[@]}"; do
    read -r seconds cpu kb tmp_peak left < <(measure "$filter" "$work/doc.ras" "$options")
    awk -v j="$job booklet" -v n="$filter" -v s="$seconds" -v c="$cpu" -v k="$kb" \
        -v t="$tmp_peak" -v f="$left" 'BEGIN {
      if (length(n) > 28) n = "..." substr(n, length(n) - 24)
      printf "%-22s %-28s | %8.2f %8.2f %9.1f %11.1f %10d\n", j, n, s, c, k / 1024, t / 1048576, f }'
  done
  rm -f "$work/doc.ras"
done
