"""The benchmarks' raw results in bench/results/, read in one place.

  results.py curves-table CURVES_TSV
      the Markdown table of medians of bench/curves.sh's runs, and each
      reference's ratios;
  results.py curves-series CURVES_TSV DIR
      for bench/plot.sh: DIR/<scenario>.dat, one block per server (its label
      on the block's first line; connections, requests/s, CPU µs per request,
      p99 µs: medians of the rounds), and one line per scenario on standard
      output: scenario, title, number of servers, note (tab-separated);
  results.py rows-tsv BENCHMARK_JSON
      Google Benchmark's JSON output of rows_bench as the columns and rows
      of bench/results/rows.tsv (the caller writes the comments above),
      on standard output;
  results.py rows-series ROWS_TSV DIR
      for bench/plot.sh: DIR/rows.dat (document, the rows decoder's MB/s,
      expat's MB/s; no header), and the note on standard output.

Lines of a TSV that start with "#" say what was measured, when and how;
the first other line names the columns.
"""
import csv
import json
import os
import statistics
import sys

SCENARIOS = {
    "greeting": "GET /api/v4/ (the greeting)",
    "token_check": "GET /api/v4/auth/verify (the token check)",
    "article_list": "GET /api/v4/inventario/articulos?q=tuerca (20 rows from memory)",
}
SERVERS = {
    ("greeting", "nginx"): "nginx, the same bytes",
    ("token_check", "gin"): "gin: token map, 20 rows from memory",
    ("article_list", "gin"): "gin: 20 rows from Go structs",
    ("article_list", "gin_gateway"): "gin gateway: the same XML through encoding/xml",
}
# The rows decoder beside expat's bare parse of the same document.
ROWS_PAIRS = [("BM_RowsAsJson", "BM_ExpatBareParse"), ("BM_Rows20AsJson", "BM_Rows20ExpatBareParse")]


def read_tsv(path):
    """The comment lines and the rows (dicts by column name) of a TSV."""
    with open(path, newline="") as f:
        lines = f.read().splitlines()
    comments = [line[1:].strip() for line in lines if line.startswith("#")]
    body = [line for line in lines if line and not line.startswith("#")]
    return comments, list(csv.DictReader(body, delimiter="\t"))


def server_label(scenario, server):
    return "velt-server" if server == "velt" else SERVERS.get((scenario, server), server)


def by_scenario_and_connections(groups):
    """The groups in the order of SCENARIOS, then of connections; servers in
    the order first met."""
    order = {scenario: i for i, scenario in enumerate(SCENARIOS)}
    return sorted(groups.items(), key=lambda g: (order.get(g[0][0], len(order)), g[0][1]))


def curves(path):
    """Runs grouped by (scenario, connections, server), in the order first
    met, and the comments."""
    comments, rows = read_tsv(path)
    groups = {}
    for row in rows:
        key = (row["scenario"], int(row["connections"]), row["server"])
        groups.setdefault(key, []).append(row)
    return comments, groups


def median(runs, column):
    return statistics.median(float(r[column]) for r in runs)


def curves_table(path):
    comments, groups = curves(path)
    for comment in comments:
        print(comment)
    print()
    print("| Scenario | Connections | Server | Requests/s (range) | CPU per request | p50 | p99 "
          "| Others' CPU | Rounds |")
    print("|---|---:|---|---:|---:|---:|---:|---:|---:|")
    for (scenario, conns, server), runs in by_scenario_and_connections(groups):
        rps = [float(r["requests_per_s"]) for r in runs]
        print(f"| {scenario.replace('_', ' ')} | {conns} | {server_label(scenario, server)} "
              f"| {statistics.median(rps):,.0f} ({min(rps):,.0f}-{max(rps):,.0f}) "
              f"| {median(runs, 'cpu_us_per_request'):.1f} µs | {median(runs, 'p50_us'):.0f} µs "
              f"| {median(runs, 'p99_us'):.0f} µs | {median(runs, 'others_cpu_pct'):.0f}% "
              f"| {len(runs)} |")
    print()
    for (scenario, conns, server), runs in by_scenario_and_connections(groups):
        velt = groups.get((scenario, conns, "velt"))
        if server == "velt" or not velt:
            continue
        print(f"- {scenario.replace('_', ' ')}, {conns} conn: velt-server/{server} requests/s "
              f"{median(velt, 'requests_per_s') / median(runs, 'requests_per_s'):.2f}, "
              f"CPU per request {median(velt, 'cpu_us_per_request') / median(runs, 'cpu_us_per_request'):.2f}")


def note(comments):
    """The first comment line (what, when, how long), for the corner of a
    plot."""
    return comments[0] if comments else ""


def curves_series(path, folder):
    comments, groups = curves(path)
    scenarios = []
    for scenario, _, _ in groups:
        if scenario not in scenarios:
            scenarios.append(scenario)
    for scenario in scenarios:
        servers = []
        for s, _, server in groups:
            if s == scenario and server not in servers:
                servers.append(server)
        with open(os.path.join(folder, scenario + ".dat"), "w") as f:
            for server in servers:
                f.write(f'"{server_label(scenario, server)}"\n')
                for conns in sorted(c for s, c, v in groups if s == scenario and v == server):
                    runs = groups[(scenario, conns, server)]
                    f.write(f"{conns}\t{median(runs, 'requests_per_s'):.0f}\t"
                            f"{median(runs, 'cpu_us_per_request'):.2f}\t{median(runs, 'p99_us'):.0f}\n")
                f.write("\n\n")
        print(f"{scenario}\t{SCENARIOS.get(scenario, scenario)}\t{len(servers)}\t{note(comments)}")


def rows_tsv(path):
    """Medians per benchmark: Google Benchmark's median aggregate where it
    ran repetitions, the median of its runs otherwise."""
    with open(path) as f:
        benchmarks = json.load(f)["benchmarks"]
    runs, medians = {}, {}
    for b in benchmarks:
        name = b.get("run_name", b["name"])
        if b.get("run_type") == "aggregate":
            if b.get("aggregate_name") == "median":
                medians[name] = b
        else:
            runs.setdefault(name, []).append(b)
    print("benchmark\tbytes_per_second\tdocument_bytes\tdocument_rows\tcpu_ns_per_document\trepetitions")
    for name, its in runs.items():
        m = medians.get(name)
        pick = (lambda key: m[key]) if m else (lambda key: statistics.median(r[key] for r in its))
        scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[its[0]["time_unit"]]
        print(f"{name}\t{pick('bytes_per_second'):.0f}\t{pick('bytes'):.0f}\t{pick('rows'):.0f}\t"
              f"{pick('cpu_time') * scale:.0f}\t{len(its)}")


def rows_series(path, folder):
    comments, rows = read_tsv(path)
    by_name = {r["benchmark"]: r for r in rows}
    with open(os.path.join(folder, "rows.dat"), "w") as f:
        for ours, expat in ROWS_PAIRS:
            if ours not in by_name or expat not in by_name:
                continue
            doc = by_name[ours]
            size = float(doc["document_bytes"])
            size_text = f"{size / 1e6:.2f} MB" if size >= 1e6 else f"{size / 1e3:.2f} KB"
            f.write(f'"{int(doc["document_rows"]):,} rows, {size_text}"\t'
                    f'{float(doc["bytes_per_second"]) / 1e6:.1f}\t'
                    f'{float(by_name[expat]["bytes_per_second"]) / 1e6:.1f}\n')
    print(note(comments))


def main(argv):
    commands = {
        "curves-table": (curves_table, 1),
        "curves-series": (curves_series, 2),
        "rows-tsv": (rows_tsv, 1),
        "rows-series": (rows_series, 2),
    }
    if len(argv) < 2 or argv[1] not in commands or len(argv) != 2 + commands[argv[1]][1]:
        sys.exit(__doc__)
    function, _ = commands[argv[1]]
    function(*argv[2:])


if __name__ == "__main__":
    main(sys.argv)
