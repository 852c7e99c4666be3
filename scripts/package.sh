#!/usr/bin/env bash
# Builds the Debian packages velt-server and velt-demo (Release) in the
# folder given (default build-package/) and leaves them in its packages/
# folder. Needs what scripts/install-deps.sh installs (dpkg-shlibdeps comes
# with dpkg-dev, part of build-essential).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-package}
# A folder configured before keeps its generator.
generator=()
[ -f "$dir/CMakeCache.txt" ] || generator=(-G Ninja)
cmake -S . -B "$dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DVELT_TESTS=OFF \
  -DVELT_BENCH=OFF -DVELT_UNITY=ON >/dev/null
cmake --build "$dir" -j"$(nproc)"
out=$(cd "$dir" && pwd)/packages
rm -rf "$out"
if ! (cd "$dir" && cpack -G DEB -B "$out" >cpack.log 2>&1); then
  cat "$dir/cpack.log" >&2
  exit 1
fi
# CPack leaves its staging folder beside the packages.
rm -rf "$out/_CPack_Packages"
ls -l "$out"/*.deb
