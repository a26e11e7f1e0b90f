# The endurance run over time: calls per second, private bytes and handles,
# from the samples of pellorvane_soak.  Called by scripts/soak-plot.sh:
#   gnuplot -e "samples='samples.tsv'; output='soak.png'" tests/soak/plot.gp
# samples.tsv: seconds calls private_bytes handles live_filters phase, one
# row every few seconds while the threads call ("run"), and one each at the
# end of the warm-up ("warm") and at the end ("end"), all threads idle.
set terminal pngcairo size 1400,420 font "DejaVu Sans,11"
set output output
set grid xtics ytics lc rgb "#dddddd"
set key bottom right box opaque font ",10" spacing 1.1
set xlabel "minutes"
set xrange [0:*]
set autoscale xfixmax

# The rows of one phase (the program writes its lines ending in CR LF).
phase(name) = sprintf("< awk -F'\t' '{ sub(/\r$/, \"\") } $6 == \"%s\"' '%s'", name, samples)
minutes(seconds) = seconds / 60.0
mib(bytes) = bytes / 1048576.0

# The limits that the run is checked against: growth from the warm-up.
stats phase("warm") using 3 nooutput
limit_bytes = STATS_max * 1.05
stats phase("warm") using 4 nooutput
limit_handles = STATS_max + 16

set multiplot layout 1,3 title "Pellorvane endurance run under Wine: both listings from 48 threads (16 each with no COM, in an STA, in the MTA)"

# Over a minute (every 6th sample of 10 s): a call takes seconds under this
# load, so calls finish in bursts.
set title "calls per second (both listings, each minute)"
set ylabel "calls/s"
set yrange [0:*]
previous_seconds = NaN
previous_calls = NaN
rate(seconds, calls) = (r = (calls - previous_calls) / (seconds - previous_seconds), \
                        previous_seconds = seconds, previous_calls = calls, r)
plot phase("run") every 6 using (minutes($1)):(rate($1, $2)) with linespoints lw 2 pt 7 ps 0.6 lc rgb "#1f77b4" title "calls/s"

set title "private bytes"
set ylabel "MiB"
set yrange [0:mib(limit_bytes) * 1.25]
plot \
  phase("run") using (minutes($1)):(mib($3)) with lines lw 2 lc rgb "#2ca02c" title "while calling", \
  phase("warm") using (minutes($1)):(mib($3)) with points pt 7 ps 1.6 lc rgb "#d62728" title "after the warm-up, threads idle", \
  phase("end") using (minutes($1)):(mib($3)) with points pt 5 ps 1.6 lc rgb "#9467bd" title "at the end, threads idle", \
  mib(limit_bytes) with lines dt 2 lw 1.5 lc rgb "#7f7f7f" title "limit at the end: warm-up + 5 %"

set title "handles"
set ylabel "open handles"
set yrange [0:*]
plot \
  phase("run") using (minutes($1)):4 with lines lw 2 lc rgb "#2ca02c" title "while calling", \
  phase("warm") using (minutes($1)):4 with points pt 7 ps 1.6 lc rgb "#d62728" title "after the warm-up, threads idle", \
  phase("end") using (minutes($1)):4 with points pt 5 ps 1.6 lc rgb "#9467bd" title "at the end, threads idle", \
  limit_handles with lines dt 2 lw 1.5 lc rgb "#7f7f7f" title "limit at the end: warm-up + 16"

unset multiplot
