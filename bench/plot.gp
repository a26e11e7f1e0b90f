# Time per call against the number of components, listing and floor side by
# side, natively and under Wine.  Called by scripts/bench.sh:
#   gnuplot -e "native='N.tsv'; wine='W.tsv'; output='bench.png'" bench/plot.gp
# N.tsv: listing kind components listing_ns floor_ns (from pellorvane_bench)
# W.tsv: listing components listing_us floor_us ratio (from pellorvane_wine_bench)
set terminal pngcairo size 1400,620 font "DejaVu Sans,11"
set output output
set logscale xy
set format x "10^{%L}"
set format y "10^{%L}"
set grid xtics ytics mxtics mytics lc rgb "#dddddd"
set key top left reverse Left box opaque font ",10" spacing 1.1
set xlabel "components registered"
set ylabel "time per call (µs)"
set xrange [0.7:14000]
set yrange [0.05:*]

# The rows of one series.
rows(file, series) = sprintf("< grep '^%s ' '%s'", series, file)

set multiplot layout 1,2 title "Pellorvane listings against their floor (the registry, allocation and creation calls they cannot avoid)"

set title "native, lean in-process registry (median CPU time)"
plot \
  rows(native, "Playback typical") using 3:($4 / 1e3) with linespoints lw 2 pt 7 lc rgb "#1f77b4" title "playback, typical values", \
  rows(native, "Playback typical") using 3:($5 / 1e3) with linespoints lw 2 dt 2 pt 6 lc rgb "#1f77b4" title "   its floor", \
  rows(native, "Playback worst") using 3:($4 / 1e3) with linespoints lw 2 pt 5 lc rgb "#d62728" title "playback, worst-case values", \
  rows(native, "Playback worst") using 3:($5 / 1e3) with linespoints lw 2 dt 2 pt 4 lc rgb "#d62728" title "   its floor", \
  rows(native, "Encoder typical") using 3:($4 / 1e3) with linespoints lw 2 pt 9 lc rgb "#2ca02c" title "encoder, typical values", \
  rows(native, "Encoder typical") using 3:($5 / 1e3) with linespoints lw 2 dt 2 pt 8 lc rgb "#2ca02c" title "   its floor", \
  rows(native, "Encoder worst") using 3:($4 / 1e3) with linespoints lw 2 pt 11 lc rgb "#9467bd" title "encoder, worst-case values", \
  rows(native, "Encoder worst") using 3:($5 / 1e3) with linespoints lw 2 dt 2 pt 10 lc rgb "#9467bd" title "   its floor"

set title "Wine 8, stand-in registry over the Windows registry (median wall time)\nlabels: listing/floor"
set xrange [0.4:2500]
set yrange [100:*]
plot \
  rows(wine, "playback") using 2:3:(sprintf("×%.3f", $5)) with labels offset char -3.5,1.2 tc rgb "#1f77b4" notitle, \
  rows(wine, "encoder") using 2:3:(sprintf("×%.3f", $5)) with labels offset char 3.5,-1.2 tc rgb "#2ca02c" notitle, \
  rows(wine, "playback") using 2:3 with linespoints lw 2 pt 7 ps 1.6 lc rgb "#1f77b4" title "playback, typical values", \
  rows(wine, "playback") using 2:4 with linespoints lw 2 dt 2 pt 2 ps 2 lc rgb "#1f77b4" title "   its floor", \
  rows(wine, "encoder") using 2:3 with linespoints lw 2 pt 9 ps 1.6 lc rgb "#2ca02c" title "encoder, typical values", \
  rows(wine, "encoder") using 2:4 with linespoints lw 2 dt 2 pt 2 ps 2 lc rgb "#2ca02c" title "   its floor"

unset multiplot
