#!/usr/bin/env bash
# Installs what is needed, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer from nothing, and runs every test; then builds
# the code that runs on several threads and its in-process tests with
# ThreadSanitizer, and runs those.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
rm -rf build-sanitize
# -O1 -g1: quicker to build than the default, still line numbers in reports.
bash scripts/build.sh build-sanitize -G Ninja -DVELT_SANITIZE=ON -DVELT_BENCH=OFF -DVELT_UNITY=ON \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cd build-sanitize
ctest --output-on-failure -j2 --timeout 600
bash ../scripts/package-test.sh
# The threads' code and its in-process tests again, with ThreadSanitizer.
bash ../scripts/tsan-test.sh
# The Windows executables (mingw-w64), the 64-bit one run under Wine, and their
# Windows Installer packages: the 64-bit one installed under Wine, the 32-bit one read.
bash ../scripts/build-windows.sh all
bash ../tests/windows/wine_e2e.sh ../build-win-x86_64/dist
bash ../tests/windows/wine_msi.sh ../build-win-x86_64/dist ../build-win-i686/dist
bash ../fuzz/run.sh 20
bash ../docs/check.sh docs
