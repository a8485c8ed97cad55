#!/usr/bin/env bash
# Regenerates the seed corpora of the driver and decoder fuzz targets from
# tiny rasters written by qv-rastergen, and (for the decoder) the print streams
# the filter writes for them. Run from a build with the tools and the filter:
#   bash fuzz/make-seeds.sh [BUILD_DIR]      (default build/)
# The filter runs with a private /tmp (unshare, as root) so its fixed log
# files never touch the real /tmp.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="$(realpath "${1:-build}")"
rastergen="$build_dir/tools/qv-rastergen"
filter="$build_dir/qv_rastertogdi"
driver_dir=fuzz/corpus/driver
decoder_dir=fuzz/corpus/decoder
mkdir -p "$driver_dir" "$decoder_dir"
work="$(mktemp -d "$build_dir/seeds.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# The index of a sync word in the driver fuzzer's table.
sync_index() {
    case "$1" in
        RaSt) echo 0 ;; tSaR) echo 1 ;; RaS2) echo 2 ;; 2SaR) echo 3 ;; RaS3) echo 4 ;; 3SaR) echo 5 ;;
        *) echo "unknown sync word $1" >&2; exit 1 ;;
    esac
}

# seed NAME "SETTINGS (6 hex bytes)" MARGINS(0|1) OPTIONS [qv-rastergen arguments...]
# The seventh settings byte (sync word, margins) is computed here. OPTIONS is
# the filter option string for the decoder seed ("-" for none).
seed() {
    local name="$1" settings="$2" margins="$3" options="$4"
    shift 4
    "$rastergen" -o "$work/$name.ras" "$@"
    local sync index
    sync="$(head -c 4 "$work/$name.ras")"
    index="$(sync_index "$sync")"
    {
        printf '%b' "$(sed 's/\([0-9a-f][0-9a-f]\)/\\x\1/g; s/ //g' <<<"$settings")"
        printf "\\x$(printf '%02x' $((index | margins * 8)))"
        tail -c +5 "$work/$name.ras"
    } >"$driver_dir/$name"
    if [[ "$options" != "-" && -x "$filter" ]]; then
        # argv[0] is the queue name, as the spooler starts filters.
        unshare -m bash -c 'mount -t tmpfs tmpfs /tmp && PPD="$1/ppd/qv_rastertogdi.ppd" \
            exec -a qv "$2" 42 user title 1 "$3" <"$4" >"$5" 2>/dev/null' \
            bash "$PWD" "$filter" "$options" "$work/$name.ras" "$decoder_dir/$name.prn"
        [[ -s "$decoder_dir/$name.prn" ]] || rm -f "$decoder_dir/$name.prn"
    fi
}

# Settings bytes: mode/flags, pages per side/layout, poster/duplex, page size,
# resolution/toner/source, zoom (see DriverFuzzer.cpp).
seed normal_a6 "00 00 00 00 00 1e" 0 "PageSize=A6 Zoom=100" 'size=64x48 rect=8,8,30,20,255'
seed normal_fit_landscape "20 00 00 07 00 00" 1 "PageSize=Custom.40x60mm DocOrientation=Landscape Zoom=Auto" \
    'size=96x40 hgrad=0,0,96,40,0,255'
seed gray_levels_dpi1200 "00 00 20 06 01 1e" 0 "PageSize=A5 Resolution=1200dpi Duplex=DuplexTumble" \
    'size=48x64 dpi=1200 rect=0,0,48,16,64 rect=0,16,48,16,128 rect=0,32,48,16,255' 'size=48x64 dpi=1200 rect=4,4,8,8,255'
seed cmyk_pages "04 00 00 01 08 1e" 0 "PageSize=B6 FlipHorizontal=True TonerSave=On" \
    'size=40x40 cs=6 rect=0,0,20,20,255/0/0/0 rect=20,20,20,20,0/0/0/255'
seed nup_four "01 13 00 00 00 00" 0 "NUpEnabled=True PagesPerSide=4 Layout=LeftToRightBottomToTop PageSize=A6" \
    'size=32x40 rect=2,2,10,10,255 repeat=5'
seed nup_nine_skip "19 58 00 05 00 00" 0 "NUpEnabled=True PagesPerSide=9 SkipBlankPages=True PageSize=A6" \
    'size=24x24 rect=0,0,24,3,200' 'size=24x24' 'size=24x24 vstripes=0,0,24,24,255,4,1'
seed booklet_left "12 00 00 00 00 00" 0 "BookletEnabled=True BindingDirection=Left PageSize=A6" \
    'size=40x56 rect=4,4,10,10,255 repeat=3'
seed booklet_right_skip "0a 00 20 01 00 00" 1 "BookletEnabled=True BindingDirection=Right SkipBlankPages=True PageSize=B6" \
    'size=40x56 rect=4,4,10,10,255' 'size=40x56' 'size=40x56 text=2,2,36,50,255,8,4' 'size=40x56 rect=30,40,4,4,255'
seed poster_four "03 00 03 00 00 1e" 0 "PosterEnabled=True PagesPerPoster=4 PageSize=A6" \
    'size=48x48 rect=0,0,24,24,255 rect=24,24,24,24,128'
seed poster_two_sizes "03 00 01 06 00 00" 0 "PosterEnabled=True PagesPerPoster=2 PageSize=C6 Zoom=Auto" \
    'size=32x48 rect=0,0,8,8,255' 'size=48x32 cs=6 rect=0,0,8,8,0/255/0/0'
seed size_change "00 00 00 00 00 1e" 0 "PageSize=A6" \
    'size=32x32 rect=0,0,16,16,255' 'size=48x24 cs=6 rect=0,0,8,8,255/255/0/0' 'size=32x32 rect=8,8,8,8,255'
seed compressed "00 00 00 02 00 1e" 0 "PageSize=JB6" --compressed 'size=64x32 hstripes=0,0,64,32,255,4,2'
seed one_bit_refused "00 00 00 00 00 1e" 0 - 'size=64x16 bpc=1 rect=0,0,8,8,255'
seed rgb_refused "00 00 00 00 00 1e" 0 - 'size=16x16 cs=1 rect=0,0,8,8,255'
seed cut_in_pixels "00 00 00 00 00 1e" 0 - --truncate-pixels 2:100 'size=32x32 rect=0,0,8,8,255 repeat=2'
seed cut_in_header "01 01 00 00 00 1e" 0 - --truncate-header 2:200 'size=32x32 rect=0,0,8,8,255 repeat=2'
ls -l "$driver_dir" "$decoder_dir"
