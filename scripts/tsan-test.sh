#!/usr/bin/env bash
# Builds the code that runs on several threads at once (the server with its
# lanes and pools, the sessions) and the tests that drive it in-process (the
# unit tests of that code and the contract suite) with ThreadSanitizer, from
# nothing and in a folder of its own, and runs them. Only those tests are
# built (tests/CMakeLists.txt, VELT_TSAN). A report fails the test it comes
# from; nothing of ours is suppressed.
set -euo pipefail
cd "$(dirname "$0")/.."
rm -rf build-tsan
# -O1 -g1 and batched sources, as the AddressSanitizer build: quicker to build.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELT_TSAN=ON \
  -DVELT_BENCH=OFF -DVELT_UNITY=ON \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1" >/dev/null
cmake --build build-tsan -j"$(nproc)" --target velt_unit_tests velt_contract_tests
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
cd build-tsan
ctest --output-on-failure -j2 --timeout 600
