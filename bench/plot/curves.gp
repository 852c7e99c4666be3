# One scenario of bench/curves.sh: requests per second (above) and the
# server's CPU per request (below) against connections, one line per server.
# Given with -e: data (bench/plot/results.py curves-series), servers (its
# number of blocks), out (the PNG), heading, note.
set encoding utf8
set terminal pngcairo noenhanced size 900,900 font "DejaVu Sans,11"
set output out
set multiplot layout 2,1 title heading . "\n" . note font ",10"
set logscale x 2
set xrange [0.8:320]
set xtics ("1" 1, "16" 16, "64" 64, "256" 256)
set xlabel "connections (log scale)"
set grid
set key below
set yrange [0:*]
set ylabel "requests/s (median of the rounds)"
plot for [i=0:servers-1] data index i using 1:2 with linespoints lw 2 pt 7 title columnheader(1)
set ylabel "server CPU per request (µs)"
plot for [i=0:servers-1] data index i using 1:3 with linespoints lw 2 pt 7 title columnheader(1)
unset multiplot
