# The rows decoder's throughput beside expat's bare parse of the same
# document, one pair of bars per document. Given with -e: data
# (bench/plot/results.py rows-series), out (the PNG), note.
set encoding utf8
set terminal pngcairo noenhanced size 900,560 font "DejaVu Sans,11"
set output out
set title "Component rows: decoded and written as JSON, beside expat's bare parse\n" . note \
  font ",10"
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.8 border -1
set boxwidth 0.9
set grid ytics
set key below
set yrange [0:*]
set offsets 0, 0, graph 0.1, 0
set ylabel "MB/s (10^6 bytes of XML per CPU second)"
plot data using 2:xtic(1) title "rows decode + JSON (rows_as_json)", \
  '' using 3 title "expat, bare parse (no handlers, fresh parser)", \
  '' using ($0 - 1.0/6):2:(sprintf("%.0f", $2)) with labels offset 0,0.8 notitle, \
  '' using ($0 + 1.0/6):3:(sprintf("%.0f", $3)) with labels offset 0,0.8 notitle
