#!/usr/bin/env bash
# Draws the benchmarks' raw results in bench/results/ as PNG images in
# docs/bench/ (OUT_DIR), with Debian's gnuplot:
#  - <scenario>.png from curves.tsv (bench/curves.sh): requests per second
#    and CPU per request against connections, one line per server;
#  - rows.png from rows.tsv (bench/rows_throughput.sh): the rows decoder's
#    MB/s beside expat's bare parse of the same documents.
# A missing TSV is skipped with a word.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib.sh
results=${RESULTS:-bench/results}
out_dir=${OUT_DIR:-docs/bench}

install_missing gnuplot gnuplot-nox python3 python3
start_work velt-plot
mkdir -p "$out_dir"

if [ -f "$results/curves.tsv" ]; then
  python3 bench/plot/results.py curves-series "$results/curves.tsv" "$work" >"$work/scenarios"
  while IFS=$'\t' read -r scenario title servers note; do
    gnuplot -e "data='$work/$scenario.dat'; servers=$servers; out='$out_dir/$scenario.png'" \
      -e "heading='$title'; note='$note'" bench/plot/curves.gp
    echo "$out_dir/$scenario.png"
  done <"$work/scenarios"
else
  echo "no $results/curves.tsv: run bench/curves.sh first" >&2
fi

if [ -f "$results/rows.tsv" ]; then
  note=$(python3 bench/plot/results.py rows-series "$results/rows.tsv" "$work")
  gnuplot -e "data='$work/rows.dat'; out='$out_dir/rows.png'; note='$note'" bench/plot/rows.gp
  echo "$out_dir/rows.png"
else
  echo "no $results/rows.tsv: run bench/rows_throughput.sh first" >&2
fi
