#!/usr/bin/env bash
# The main window with 20 downloads of 4 parts each from a throttled nginx on loopback (1 MiB/s a
# connection, so they run for the whole measurement): prints the GUI thread's longest stall, the
# longest round of the core's loop, the most refills of one row in a second, and how long Pause All
# then holds the GUI thread.
# Usage: bench/gui-stall-bench.sh [build dir] (default build/bench); BENCH_SECONDS (default 60).
set -euo pipefail
source "$(dirname "$0")/common.sh"
bench_build_dir "${1:-build/bench}"
if [[ ! -f "$build/build.ninja" ]]; then
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_BENCH=ON -DVELMORA_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target bench_gui_stall >/dev/null
bench_make_work
chmod 0755 "$work" # nginx's workers may run as another user
mkdir -p "$work/www" "$work/temp"
for i in $(seq 20); do head -c $((96 * 1024 * 1024)) /dev/zero >"$work/www/f$i.bin"; done
port=$(bench_free_port)
cat >"$work/nginx.conf" <<CONF
daemon off;
worker_processes 1;
pid $work/nginx.pid;
error_log $work/error.log notice;
events { worker_connections 512; }
http {
  access_log off;
  client_body_temp_path $work/temp/body;
  proxy_temp_path $work/temp/proxy;
  fastcgi_temp_path $work/temp/fastcgi;
  uwsgi_temp_path $work/temp/uwsgi;
  scgi_temp_path $work/temp/scgi;
  server {
    listen 127.0.0.1:$port;
    root $work/www;
    limit_rate 1m;
  }
}
CONF
nginx=$(command -v nginx || echo /usr/sbin/nginx)
bench_start_peer nginx "$work/nginx.out" "$nginx" -p "$work" -c "$work/nginx.conf" -e "$work/error.log"
bench_wait_for_peer nginx bench_port_open "$port"
urls=()
for i in $(seq 20); do urls+=("http://127.0.0.1:$port/f$i.bin"); done
QT_QPA_PLATFORM=offscreen "$build/bench/bench_gui_stall" "${BENCH_SECONDS:-60}" "${urls[@]}"
