#!/usr/bin/env bash
# Installs the pinned viewer and validator (package-lock.json) into
# docs/node_modules and copies the viewer with the API's description into
# docs/vendor/, which index.html reads: the page then needs no network.
set -euo pipefail
cd "$(dirname "$0")"
if ! npm ls --silent >/dev/null 2>&1; then
  # No install scripts: the packages need none.
  npm ci --ignore-scripts --no-audit --no-fund --loglevel=error
fi
mkdir -p vendor
cp node_modules/swagger-ui-dist/swagger-ui-bundle.js node_modules/swagger-ui-dist/swagger-ui.css vendor/
# A script, not a fetch of openapi.json: a page opened from a file may not
# fetch other files.
{
  printf 'window.veltApi = '
  cat openapi.json
  printf ';\n'
} >vendor/openapi.js
