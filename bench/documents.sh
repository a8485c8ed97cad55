# Documents the benchmarks print, written as PostScript to standard output.

# PAGES pages of running text in three sizes.
text_ps() {
  cat <<EOF2
%!PS
<< /PageSize [595.2 841.8] >> setpagedevice
/words [(printer) (driver) (raster) (band) (screen) (toner) (paper) (page) (the) (of)
        (a) (quick) (brown) (fox) (jumps) (over) (lazy) (dog) (and) (in)] def
1 1 $1 {
  /page exch def
  /Times-Bold findfont 18 scalefont setfont 56 790 moveto (Benchmark text page) show
  /y 760 def
  0 1 64 {
    /line exch def
    /Times-Roman findfont line 8 mod 0 eq { 12 } { 9.5 } ifelse scalefont setfont
    56 y moveto
    0 1 13 { /w exch def words line 7 mul w 3 mul add page add 20 mod get show ( ) show } for
    /y y 11 sub def
  } for
  showpage
} for
EOF2
}

# PAGES pages of smooth, photo-like tones: overlapping shaded discs and ramps.
photo_ps() {
  cat <<EOF2
%!PS
<< /PageSize [595.2 841.8] >> setpagedevice
1 1 $1 {
EOF2
  cat <<'EOF2'
  /page exch def
  page srand
  0 0 595.2 841.8 rectclip
  << /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 595.2 841.8]
     /Function << /FunctionType 2 /Domain [0 1] /C0 [0.95] /C1 [0.25] /N 1.3 >> >> shfill
  1 1 60 {
    pop
    /x rand 596 mod def /y rand 842 mod def /r rand 90 mod 15 add def
    << /ShadingType 3 /ColorSpace /DeviceGray /Coords [x y 0 x y r]
       /Function << /FunctionType 2 /Domain [0 1] /C0 [rand 100 mod 100 div]
                    /C1 [rand 100 mod 100 div] /N 1 >> >> shfill
  } for
  showpage
} for
EOF2
}
