#!/usr/bin/env bash
# The checksum check after a join against sha256sum on the same 256 MiB file, alternating, 5 runs
# each, the file in the page cache (as it is right after a join).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build/bench}
"$top/scripts/build.sh" "${build#"$top"/}" -DCMAKE_BUILD_TYPE=Release -DVELMORA_BENCH=ON -DVELMORA_GUI=OFF >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
head -c $((256 * 1024 * 1024)) /dev/urandom >"$work/file"
cat "$work/file" >/dev/null
for _ in 1 2 3 4 5; do
  ours=$("$build/bench/bench_checksum" "$work/file")
  start=$(date +%s.%N)
  theirs=$(sha256sum "$work/file")
  end=$(date +%s.%N)
  [[ ${ours%% *} == "${theirs%% *}" ]] || { echo "values differ" >&2; exit 1; }
  echo "velmora ${ours##* } s, sha256sum $(echo "$end - $start" | bc) s"
done
