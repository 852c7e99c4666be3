#!/usr/bin/env bash
# Checks the API's description: docs/openapi.json against a standard OpenAPI
# 3.1 validator, and docs/index.html rendered by headless Chromium, which
# must show every operation. The page's DOM and a screenshot go to OUT_DIR
# (default build-docs/ at the top of the tree).
# Usage: docs/check.sh [OUT_DIR]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
out="$(mkdir -p "${1:-$here/../build-docs}" && cd "${1:-$here/../build-docs}" && pwd)"
start=$SECONDS

missing=()
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)
command -v chromium >/dev/null || missing+=(chromium)
if ((${#missing[@]})); then
  SUDO=""
  if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
bash "$here/build.sh"
node "$here/check.mjs" validate

# Its own profile, so that it never meets a browser the user runs. A page
# opened from a file needs no server; virtual time lets the viewer finish
# rendering before the DOM is taken, however slow the machine.
browse=(chromium --headless --no-sandbox --disable-gpu --no-first-run --user-data-dir="$out/chromium-profile"
  --virtual-time-budget=30000 --window-size=1280,4000)
"${browse[@]}" --dump-dom "file://$here/index.html" >"$out/index.dom.html" 2>"$out/chromium.log"
"${browse[@]}" --screenshot="$out/index.png" "file://$here/index.html" 2>>"$out/chromium.log"
node "$here/check.mjs" page "$out/index.dom.html"
echo "docs/check.sh: passed in $((SECONDS - start)) s; screenshot $out/index.png"
