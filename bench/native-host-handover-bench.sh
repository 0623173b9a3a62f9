#!/usr/bin/env bash
# A link from the browser to the running window: the browsers' helper is started as a browser
# starts it, given one download message, and timed until its answer (the window has the link by
# then). The window is the real velmora on its own Xvfb, with a home folder of its own.
# Usage: bench/native-host-handover-bench.sh [build dir] (default build/release); BENCH_RUNS (20).
set -euo pipefail
source "$(dirname "$0")/common.sh"
bench_build_dir "${1:-build/release}"
cmake --build "$build" --target velmora velmora-native-host >/dev/null
bench_make_work
mkdir -p "$work/home" "$work/run"
chmod 0700 "$work/run"
display=":$((160 + RANDOM % 10))"
bench_start_peer xvfb "$work/xvfb.log" Xvfb "$display" -screen 0 1024x768x24
export HOME="$work/home" VELMORA_HOME="$work/velmora" XDG_RUNTIME_DIR="$work/run" DISPLAY="$display"
sleep 1
bench_start_peer velmora "$work/velmora.log" "$build/src/app/velmora"
bench_wait_for_peer velmora test -S "$VELMORA_HOME/run/instance.sock"
"$bench_python" - "$build/src/app/velmora-native-host" "${BENCH_RUNS:-20}" >"$work/times" <<'PY'
import json, struct, subprocess, sys, time
helper, runs = sys.argv[1], int(sys.argv[2])
for n in range(runs):
    message = json.dumps({"type": "download", "url": f"http://127.0.0.1:9/bench{n}.zip",
                          "referrer": "http://127.0.0.1:9/"}).encode()
    start = time.monotonic()
    child = subprocess.Popen([helper], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    child.stdin.write(struct.pack("=I", len(message)) + message)
    child.stdin.flush()
    size = struct.unpack("=I", child.stdout.read(4))[0]
    answer = child.stdout.read(size)
    took = time.monotonic() - start
    child.stdin.close()
    child.wait()
    if b'"ok":true' not in answer:
        sys.exit(f"the helper answered {answer!r}")
    print(f"{took * 1000:.1f}")
PY
echo "hand-over from a new helper process to the running window, ms (goal at most 100):"
summary "$work/times"
