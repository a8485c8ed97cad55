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
