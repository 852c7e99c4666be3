#!/usr/bin/env bash
# Cross-builds the Windows server on this Debian machine with mingw-w64.
#
#   scripts/build-windows.sh [i686|x86_64|all]      (default: all)
#
# Each architecture builds in build-win-<arch>/ (Release) and leaves what is
# shipped in build-win-<arch>/dist/: velt-server.exe, which carries its C++
# runtime inside, its Windows Installer package velt-server-<version>-<x86|x64>.msi
# (scripts/build-msi.sh), and for x86_64 the COM build of the scripted component
# that the tests under Wine use. i686 is the production build (the ERP's
# component is 32-bit); x86_64 is the one the tests run.
#
# The compilers and wixl come from scripts/install-deps.sh. The first build of each
# folder fetches Debian's source of expat, the version the Linux build links,
# with `apt-get source` (it needs deb-src lists, which install-deps.sh adds).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

case "${1:-all}" in
  all) arches=(i686 x86_64) ;;
  i686 | x86_64) arches=("$1") ;;
  *)
    echo "usage: $0 [i686|x86_64|all]" >&2
    exit 2
    ;;
esac

# Unpacks Debian's expat source (its patches applied by dpkg-source) into
# <build>/expat-source, unless that version is there already. The version is
# the one the Linux build links (VELT_EXPAT_VERSION chooses another); when
# its source cannot be downloaded, the newest one that can is taken, with a
# warning, since the two builds may then read some XML differently.
fetch_expat() {
  local build=$1 wanted version dest work tree
  wanted=${VELT_EXPAT_VERSION:-$(dpkg-query -W -f='${source:Version}' libexpat1-dev 2>/dev/null || true)}
  if [ -z "$wanted" ]; then
    echo "libexpat1-dev is not installed: run scripts/install-deps.sh" >&2
    return 1
  fi
  dest=$build/expat-source
  if [ -f "$dest/lib/xmlparse.c" ] && [ "$(cat "$dest/.debian-version" 2>/dev/null)" = "$wanted" ]; then
    version=$(cat "$dest/.debian-version-used")
    if [ "$version" != "$wanted" ]; then
      echo "WARNING: building with expat $version, not $wanted as linked on Linux" >&2
    fi
    return 0
  fi
  work=$(mktemp -d "$build/expat-fetch.XXXXXX")
  for version in "$wanted" $(apt-cache showsrc expat 2>/dev/null | sed -n 's/^Version: //p' | sort -rV); do
    echo "fetching the source of expat $version"
    if (cd "$work" && apt-get source -qq "expat=$version" >/dev/null 2>&1); then
      break
    fi
    rm -rf "${work:?}"/*
    version=
  done
  if [ -z "$version" ]; then
    rm -rf "$work"
    echo "apt-get source expat failed: are deb-src lists configured? (scripts/install-deps.sh)" >&2
    return 1
  fi
  if [ "$version" != "$wanted" ]; then
    echo "WARNING: the source of expat $wanted (as linked on Linux) cannot be downloaded;" \
      "building with expat $version" >&2
  fi
  # The folder of the library's own sources; dpkg-source keeps copies of
  # patched files under .pc/.
  tree=$(find "$work" -path '*/.pc' -prune -o -path '*/lib/xmlparse.c' -print -quit)
  tree=$(dirname "$(dirname "$tree")")
  rm -rf "$dest"
  mv "$tree" "$dest"
  # Recorded as asked for, so that a fallback is not fetched again each time.
  echo "$wanted" >"$dest/.debian-version"
  echo "$version" >"$dest/.debian-version-used"
  rm -rf "$work"
}

for arch in "${arches[@]}"; do
  build=$root/build-win-$arch
  mkdir -p "$build"
  fetch_expat "$build"
  start=$(date +%s)
  cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-$arch.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DVELT_TESTS=OFF -DVELT_BENCH=OFF -DVELT_UNITY=ON >/dev/null
  cmake --build "$build" -j"$(nproc)"
  rm -rf "$build/dist"
  mkdir -p "$build/dist"
  cp "$build/velt-server.exe" "$build/dist/"
  bash "$root/scripts/build-msi.sh" "$arch" "$build/dist" >/dev/null
  if [ -f "$build/components/scripted/velt_scripted_com.dll" ]; then
    cp "$build/components/scripted/velt_scripted_com.dll" "$build/dist/"
  fi
  echo "$arch: built in $(($(date +%s) - start)) s; $build/dist:"
  for file in "$build"/dist/*; do
    needs=
    case $file in
      *.exe | *.dll)
        needs="needs: $("$arch-w64-mingw32-objdump" -p "$file" | sed -n 's/^\s*DLL Name: //p' | sort | tr '\n' ' ')"
        ;;
    esac
    printf '  %-28s %9d bytes  %s\n' "$(basename "$file")" "$(stat -c %s "$file")" "$needs"
  done
done
