#!/usr/bin/env bash
# Installs what the build, the tests and the demo need, from Debian's packages.
set -euo pipefail
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
# The Windows build compiles expat from Debian's source package (apt-get source).
if ! grep -rqs '^\(deb-src\|Types:.*deb-src\)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
  printf '%s\n' "Types: deb-src" "URIs: http://deb.debian.org/debian" \
    "Suites: $codename $codename-updates" "Components: main" "" \
    "Types: deb-src" "URIs: http://deb.debian.org/debian-security" \
    "Suites: $codename-security" "Components: main" |
    $SUDO tee /etc/apt/sources.list.d/debian-sources.sources >/dev/null
fi
$SUDO apt-get update -qq
# promtool, which checks the metrics page, comes only with Debian's prometheus
# package, whose server a machine with systemd starts at installation (on
# every interface): a server this script installs is stopped and disabled.
# So is nginx (the tests run the TLS front of docs/deploy/nginx.conf with a
# configuration of their own), which would otherwise serve port 80.
prometheus_was_installed=$(dpkg-query -W -f='${Status}' prometheus 2>/dev/null || true)
nginx_was_installed=$(dpkg-query -W -f='${Status}' nginx 2>/dev/null || true)
$SUDO apt-get install -y -qq --no-install-recommends \
  build-essential cmake ninja-build pkg-config ca-certificates curl \
  libboost1.81-dev libboost-json1.81-dev libboost-url1.81-dev \
  libcurl4-openssl-dev libssl-dev libexpat1-dev libsqlite3-dev sqlite3 libicu-dev media-types \
  libgtest-dev libgmock-dev libbenchmark-dev clang-14 libclang-rt-14-dev \
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix dpkg-dev wine64 wixl msitools \
  prometheus nginx-light openssl >/dev/null
if [ "$prometheus_was_installed" != "install ok installed" ] && [ -d /run/systemd/system ]; then
  $SUDO systemctl disable --now prometheus.service >/dev/null 2>&1 || true
fi
if [ "$nginx_was_installed" != "install ok installed" ] && [ -d /run/systemd/system ]; then
  $SUDO systemctl disable --now nginx.service >/dev/null 2>&1 || true
fi
