# Sampling what a filter run parks in TMPDIR; sourced by the benchmark scripts.

# Runs a command in the background with TMPDIR set to a fresh, empty
# $work/park and /usr/bin/time writing TIME_FORMAT into $work/time; its
# standard input comes from INPUT and its output goes to OUTPUT. While it
# runs, the bytes in $work/park are summed every 20 ms. Prints
# "peak_bytes files_left" once the command has ended.
sample_parked_bytes() {  # time_format input output command...
  local format="$1" input="$2" output="$3"
  shift 3
  local park="$work/park"
  rm -rf "$park"
  mkdir "$park"
  TMPDIR="$park" /usr/bin/time -f "$format" -o "$work/time" "$@" <"$input" >"$output" 2>/dev/null &
  local pid=$! peak=0 bytes
  while kill -0 "$pid" 2>/dev/null; do
    bytes=$(find "$park" -type f -printf '%s\n' 2>/dev/null | awk '{ s += $1 } END { printf "%.0f\n", s }')
    if [ "$bytes" -gt "$peak" ]; then peak=$bytes; fi
    sleep 0.02
  done
  wait "$pid"
  echo "$peak $(find "$park" -type f | wc -l)"
}
