#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) into build-fuzz/ (or
# $BUILD_DIR) and runs each for FUZZ_SECONDS seconds (default 30), one after
# another. Fails when any target finds a crash, a leak, undefined behaviour,
# a broken invariant, a hang or an out-of-memory input.
#
#   FUZZ_SECONDS=600 bash scripts/fuzz.sh            # longer runs
#   FUZZ_TARGETS="driver decoder" bash scripts/fuzz.sh
#
# The committed seeds in fuzz/corpus/<target>/ are read, never written; what a
# run learns goes to $BUILD_DIR/fuzz-corpus/<target>/ and is reused by the
# next run in the same build directory. Findings are written to
# $BUILD_DIR/fuzz-findings/; replay one with: $BUILD_DIR/fuzz/qv_fuzz_<target> FILE
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${BUILD_DIR:-build-fuzz}"
seconds="${FUZZ_SECONDS:-30}"

# Memory limits. A single allocation may reach 4096 MiB: libcups's raster
# header reader allocates a line buffer of the header's 32-bit
# cupsBytesPerLine before the driver can check the header, so a header that
# lies asks for up to 4 GiB (fuzz/corpus/driver/regress_libcups_line_length).
# That request is libcups's own; untouched it costs nothing, and on a server
# with less memory it fails and libcups reports a bad header (the filter
# prints such a job under a 1 GB address space limit, tested end to end).
# What the process really uses stays capped by the resident set limit.

# Largest input each target is given, in bytes.
declare -A max_len=([driver]=32768 [job]=4096 [ppd]=65536 [config]=4096 [decoder]=65536 [image]=32768)

CC=clang CXX=clang++ cmake -S . -B "$build_dir" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_FUZZ=ON -DQV_BUILD_TESTS=OFF -DQV_BUILD_BENCH=OFF \
    >/dev/null
cmake --build "$build_dir" -j "$(nproc)"
if [[ -n "${FUZZ_TARGETS:-}" ]]; then
    read -r -a targets <<<"$FUZZ_TARGETS"
else
    targets=()
    for program in "$build_dir"/fuzz/qv_fuzz_*; do
        [[ -x "$program" && -f "$program" ]] && targets+=("${program##*/qv_fuzz_}")
    done
fi

# Scratch files (logs, parked pages) on a memory file system when there is one.
if [[ -z "${TMPDIR:-}" && -d /dev/shm && -w /dev/shm ]]; then
    export TMPDIR=/dev/shm
fi
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
findings="$build_dir/fuzz-findings"
mkdir -p "$findings"
status=0
for target in "${targets[@]}"; do
    program="$build_dir/fuzz/qv_fuzz_$target"
    if [[ ! -x "$program" ]]; then
        echo "fuzz: no target $target ($program)" >&2
        status=1
        continue
    fi
    corpus="$build_dir/fuzz-corpus/$target"
    mkdir -p "$corpus"
    dict=()
    [[ -f "fuzz/dict/$target.dict" ]] && dict=(-dict="fuzz/dict/$target.dict")
    log="$build_dir/fuzz-$target.log"
    echo "== fuzz $target for ${seconds}s (max_len ${max_len[$target]})"
    if "$program" "$corpus" "fuzz/corpus/$target" "${dict[@]}" \
        -max_total_time="$seconds" -max_len="${max_len[$target]}" -timeout=30 \
        -rss_limit_mb=3072 -malloc_limit_mb=4096 -print_final_stats=1 \
        -artifact_prefix="$findings/$target-" >"$log" 2>&1; then
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
        echo "   ok: ${runs:-?} inputs"
        echo "$(date -u +%FT%TZ) $target $seconds ${runs:-0}" >>"$build_dir/fuzz-history.txt"
    else
        status=1
        echo "   FINDING in $target; log: $log" >&2
        grep -E '^==[0-9]+==ERROR|runtime error|invariant broken|SUMMARY|Test unit written' "$log" \
            | head -n 20 >&2 || true
    fi
done
exit $status
