#!/usr/bin/env bash
# Installs what the build, the tests and the demo need, from Debian's packages.
set -euo pipefail
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends \
  build-essential cmake ninja-build pkg-config ca-certificates curl \
  libboost1.81-dev libboost-json1.81-dev libboost-url1.81-dev \
  libcurl4-openssl-dev libssl-dev libexpat1-dev libsqlite3-dev sqlite3 libicu-dev media-types \
  libgtest-dev libgmock-dev libbenchmark-dev clang-14 libclang-rt-14-dev >/dev/null
