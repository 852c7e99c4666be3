#!/usr/bin/env bash
# The rows decoder's throughput beside expat's: bench/rows_bench (Google
# Benchmark, Release, in build-bench) runs the decoder that writes a
# component answer's rows as JSON while it reads them (BM_RowsAsJson on the
# ~1 MB document of 9,000 rows, BM_Rows20AsJson on a 20-row answer) and
# expat's bare parse of the same texts (BM_ExpatBareParse,
# BM_Rows20ExpatBareParse), its repetitions interleaved in random order so
# that the machine's moods fall on both alike, and writes the medians to
# bench/results/rows.tsv (OUT): benchmark, bytes per second (CPU time), the
# document's bytes and rows, CPU ns per document, repetitions. bench/plot.sh
# draws them.
#   ROUNDS  repetitions of each benchmark (default 3)
#   OUT     the TSV file (default bench/results/rows.tsv)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib.sh
rounds=${ROUNDS:-3}
out=${OUT:-bench/results/rows.tsv}

install_missing python3 python3
build_bench rows_bench
start_work velt-rows-throughput

build-bench/bench/rows_bench \
  --benchmark_filter='^BM_(RowsAsJson|Rows20AsJson|ExpatBareParse|Rows20ExpatBareParse)$' \
  --benchmark_repetitions="$rounds" --benchmark_enable_random_interleaving=true \
  --benchmark_display_aggregates_only=true \
  --benchmark_out="$work/rows.json" --benchmark_out_format=json >&2
mkdir -p "$(dirname "$out")"
{
  echo "# rows_bench of $(tree_commit src bench ':(exclude)bench/results')," \
    "$(date -u +%Y-%m-%dT%H:%M:%SZ); medians of $rounds repetitions, interleaved"
  echo "# $(nproc) cores; load average (1, 5, 15 min) after: $(cut -d' ' -f1-3 /proc/loadavg)"
  python3 bench/plot/results.py rows-tsv "$work/rows.json"
} >"$work/rows.tsv"
mv "$work/rows.tsv" "$out"
cat "$out"
