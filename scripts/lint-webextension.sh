#!/usr/bin/env bash
# Lints the Firefox build of the browser extension with web-ext: lint-webextension.sh <folder>.
# Fails when web-ext is missing (scripts/install-node-tools.sh installs it): a lint that cannot run
# never passes.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
web_ext="$top/build/node-tools/node_modules/.bin/web-ext"
if [[ ! -x "$web_ext" ]]; then
  echo "web-ext is not installed: run scripts/install-node-tools.sh" >&2
  exit 1
fi
"$web_ext" lint --source-dir "$1" --no-input --output json >"${TMPDIR:-/tmp}/web-ext-lint.$$.json" || true
status=0
node -e '
  const report = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
  for (const kind of ["errors", "warnings", "notices"])
    for (const entry of report[kind] || []) console.log(`${kind}: ${entry.code}: ${entry.message}`);
  process.exit(report.errors && report.errors.length > 0 ? 1 : 0);
' "${TMPDIR:-/tmp}/web-ext-lint.$$.json" || status=$?
rm -f "${TMPDIR:-/tmp}/web-ext-lint.$$.json"
exit $status
