#!/usr/bin/env bash
# Builds the fuzz targets with clang (AddressSanitizer, UndefinedBehaviorSanitizer,
# libFuzzer) into build-fuzz/ and runs each one in turn, on one core, from
# its seed corpus. Fails when a target crashes or breaks a property, naming
# the input that did it.
#
#   fuzz/run.sh [seconds-per-target] [libFuzzer option...]
#
# Seconds default to 20; 0 leaves the time open, for a bound given as an
# option instead (-runs=10000000). FUZZ_TARGETS="json_bind soap_result" runs
# only those targets.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
shift || true

all_targets="http_request json_bind veltx_rows rows_subset xml_record soap_result"
targets=${FUZZ_TARGETS:-$all_targets}
build=build-fuzz

# Built as the server is for release (NDEBUG): Beast in Boost 1.81 asserts
# wrongly when a chunked body's last chunk arrives in pieces, which would
# stop the request target on every run.
generator="Unix Makefiles"
if command -v ninja >/dev/null; then generator=Ninja; fi
CC=${CC:-clang-14} CXX=${CXX:-clang++-14} cmake -S . -B "$build" -G "$generator" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
  -DVELT_FUZZ=ON -DVELT_TESTS=OFF -DVELT_BENCH=OFF -DVELT_UNITY=ON >/dev/null
# The targets link only the libraries they exercise.
cmake --build "$build" -j"${FUZZ_BUILD_JOBS:-2}" --target $(printf 'fuzz_%s ' $targets)

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
mkdir -p "$build/artifacts"
failed=""
for target in $targets; do
  # New inputs go to the build's own corpus; the seeds in the tree stay as
  # they are.
  corpus="$build/corpus/$target"
  mkdir -p "$corpus"
  options=(-timeout=10 -rss_limit_mb=2048 -print_final_stats=1
           -artifact_prefix="$build/artifacts/$target-")
  if [ "$seconds" != 0 ]; then options+=(-max_total_time="$seconds"); fi
  echo "== fuzz_$target"
  if "$build/fuzz/fuzz_$target" "${options[@]}" "$@" "$corpus" "fuzz/corpus/$target" \
      >"$build/fuzz_$target.log" 2>&1; then
    grep -E '^Done|^stat::average_exec_per_sec' "$build/fuzz_$target.log" || true
  else
    grep -E -A40 'property broken|ERROR: ' "$build/fuzz_$target.log" | head -n 60
    grep -E 'Test unit written to' "$build/fuzz_$target.log" || true
    failed="$failed $target"
  fi
done
if [ -n "$failed" ]; then
  echo "fuzz targets failed:$failed (run one input again: $build/fuzz/fuzz_<target> <file>)" >&2
  exit 1
fi
