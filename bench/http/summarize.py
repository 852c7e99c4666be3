"""Reads the wrk runs recorded by http_bench.sh and prints the Markdown table
of medians, then each scenario's ratios of velt-server to the server it is
measured beside. Input lines: server scenario requests_per_s p50_us p99_us
cpu_us."""
import statistics
import sys

runs = {}
order = []
for line in open(sys.argv[1]):
    server, scenario, rps, p50, p99, cpu = line.split()
    scenario = scenario.replace("_", " ")
    if (scenario, server) not in runs:
        order.append((scenario, server))
    runs.setdefault((scenario, server), []).append((float(rps), float(p50), float(p99), float(cpu)))


def median(values, i):
    return statistics.median(v[i] for v in values)


print("| Scenario | Server | Requests/s | p50 | p99 | CPU per request | Rounds |")
print("|---|---|---:|---:|---:|---:|---:|")
for scenario, server in order:
    values = runs[(scenario, server)]
    print(f"| {scenario} | {server} | {median(values, 0):,.0f} | {median(values, 1):.0f} µs "
          f"| {median(values, 2):.0f} µs | {median(values, 3):.1f} µs | {len(values)} |")
print()
scenarios = []
for scenario, _ in order:
    if scenario not in scenarios:
        scenarios.append(scenario)
for scenario in scenarios:
    servers = [s for (sc, s) in order if sc == scenario]
    velt = runs.get((scenario, "velt"))
    for other in servers:
        if other == "velt" or not velt:
            continue
        ref = runs[(scenario, other)]
        print(f"- {scenario}: velt/{other} requests/s {median(velt, 0) / median(ref, 0):.2f}, "
              f"CPU per request {median(velt, 3) / median(ref, 3):.2f}")
