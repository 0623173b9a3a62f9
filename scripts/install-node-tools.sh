#!/usr/bin/env bash
# Installs the npm tools the tests use (web-ext, which lints the Firefox build of the browser
# extension) into build/node-tools, unless the wanted version is there already.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
folder="$top/build/node-tools"
wanted=10.7.0
installed=$(node -p "require('$folder/node_modules/web-ext/package.json').version" 2>/dev/null || true)
[[ "$installed" == "$wanted" ]] && exit 0
mkdir -p "$folder"
echo "Installing web-ext $wanted into $folder"
npm install --prefix "$folder" --no-audit --no-fund --loglevel=error "web-ext@$wanted"
