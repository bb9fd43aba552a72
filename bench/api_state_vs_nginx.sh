#!/usr/bin/env bash
# GET /api/damage/state on the demo night with wrk at 50 connections, beside
# nginx serving the same bytes from a file on another loopback port, in the
# same run. Prints both and the ratio (target: at least 0.5x nginx's
# requests per second, p99 under 1 ms). Needs wrk and nginx; not for CI.
#   bench/api_state_vs_nginx.sh [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/server_common.sh
DURATION=${1:-10}
trap stop_server EXIT

start_server
URL="http://127.0.0.1:$SERVER_PORT/api/damage/state"
mkdir -p "$WORK_DIR/www/api/damage" "$WORK_DIR/nginx"
curl -sf "$URL" -o "$WORK_DIR/www/api/damage/state"

NGINX_PORT=$((SERVER_PORT + 1))
WORKERS=$(nproc); [ "$WORKERS" -gt 4 ] && WORKERS=4  # as many as the server's threads
cat >"$WORK_DIR/nginx/nginx.conf" <<CONF
worker_processes $WORKERS;
daemon off;
pid $WORK_DIR/nginx/nginx.pid;
error_log $WORK_DIR/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $WORK_DIR/nginx/body;
  proxy_temp_path $WORK_DIR/nginx/proxy;
  fastcgi_temp_path $WORK_DIR/nginx/fastcgi;
  uwsgi_temp_path $WORK_DIR/nginx/uwsgi;
  scgi_temp_path $WORK_DIR/nginx/scgi;
  default_type application/json;
  server {
    listen 127.0.0.1:$NGINX_PORT;
    root $WORK_DIR/www;
    location / { add_header Cache-Control no-store; }
  }
}
CONF
nginx -c "$WORK_DIR/nginx/nginx.conf" -p "$WORK_DIR/nginx" 2>/dev/null &
NGINX_PID=$!
trap 'kill $NGINX_PID 2>/dev/null || true; wait $NGINX_PID 2>/dev/null || true; stop_server' EXIT
for _ in $(seq 1 100); do curl -sf "http://127.0.0.1:$NGINX_PORT/api/damage/state" -o /dev/null && break; sleep 0.05; done

run_wrk() {  # url -> "rps p99_ms"
  wrk -t2 -c50 -d"${DURATION}s" --latency "$1" | awk '
    /Requests\/sec/ { rps = $2 }
    /^ +99%/ { v = $2; if (v ~ /us$/) { sub(/us/, "", v); v /= 1000 } else if (v ~ /ms$/) { sub(/ms/, "", v) } else if (v ~ /s$/) { sub(/s/, "", v); v *= 1000 }; p99 = v }
    END { printf "%s %s\n", rps, p99 }'
}

read -r ours ours_p99 < <(run_wrk "$URL")
read -r theirs theirs_p99 < <(run_wrk "http://127.0.0.1:$NGINX_PORT/api/damage/state")
bytes=$(stat -c %s "$WORK_DIR/www/api/damage/state")
echo "GET /api/damage/state, demo night ($bytes bytes), wrk -t2 -c50 -d${DURATION}s, server: $SERVER_KIND"
printf "  vantorell: %10.0f req/s  p99 %.3f ms\n" "$ours" "$ours_p99"
printf "  nginx:     %10.0f req/s  p99 %.3f ms  (%d workers, same bytes from a file)\n" "$theirs" "$theirs_p99" "$WORKERS"
awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "  ratio:     %.2fx nginx (target >= 0.5x, p99 < 1 ms)\n", a / b }'
