"""Reads the wrk runs recorded by http_bench.sh and prints the Markdown table
of medians. Input lines: server scenario requests_per_s p50_us p99_us cpu_us."""
import statistics
import sys

runs = {}
for line in open(sys.argv[1]):
    server, scenario, rps, p50, p99, cpu = line.split()
    scenario = scenario.replace("_", " ")
    runs.setdefault((scenario, server), []).append((float(rps), float(p50), float(p99), float(cpu)))

scenarios = []
for scenario, _ in runs:
    if scenario not in scenarios:
        scenarios.append(scenario)

def median(values, i):
    return statistics.median(v[i] for v in values)

print("| Scenario | Server | Requests/s | p50 | p99 | CPU per request | Rounds |")
print("|---|---|---:|---:|---:|---:|---:|")
for scenario in scenarios:
    for server in ("velt", "nginx"):
        values = runs.get((scenario, server))
        if not values:
            continue
        print(f"| {scenario} | {server} | {median(values, 0):,.0f} | {median(values, 1):.0f} µs "
              f"| {median(values, 2):.0f} µs | {median(values, 3):.1f} µs | {len(values)} |")
print()
for scenario in scenarios:
    velt, nginx = runs.get((scenario, "velt")), runs.get((scenario, "nginx"))
    if velt and nginx:
        print(f"- {scenario}: velt/nginx requests/s {median(velt, 0) / median(nginx, 0):.2f}, "
              f"p50 {median(velt, 1) / median(nginx, 1):.2f}")
