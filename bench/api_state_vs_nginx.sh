#!/usr/bin/env bash
# GET /api/damage/state on the demo night with wrk at 50 connections, beside
# nginx serving the same bytes from a file on another loopback port, in the
# same run. Prints each program's figures, nginx's, and the ratio (target: at
# least 2x a one-worker nginx's requests per second, p99 under 1 ms). Needs
# wrk and nginx (scripts/setup bench); not for CI.
#   bench/api_state_vs_nginx.sh [seconds] [NAME=PROGRAM...]
# Without programs it measures $BUILD_DIR's vantorell. NGINX_WORKERS (default
# 1) sets nginx's worker processes.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/server_common.sh
DURATION=${1:-10}
shift || true
PROGRAMS=("$@")
[ ${#PROGRAMS[@]} -eq 0 ] && PROGRAMS=("vantorell=${VANTORELL:-$BUILD_DIR/src/app/vantorell}")
WORKERS=${NGINX_WORKERS:-1}
NGINX_PID=
trap 'if [ -n "$NGINX_PID" ]; then kill $NGINX_PID 2>/dev/null || true; wait $NGINX_PID 2>/dev/null || true; fi; stop_server' EXIT

run_wrk() {  # url -> "rps p99_ms"
  wrk -t2 -c50 -d"${DURATION}s" --latency "$1" | awk '
    /Requests\/sec/ { rps = $2 }
    /^ +99%/ { v = $2; if (v ~ /us$/) { sub(/us/, "", v); v /= 1000 } else if (v ~ /ms$/) { sub(/ms/, "", v) } else if (v ~ /s$/) { sub(/s/, "", v); v *= 1000 }; p99 = v }
    END { printf "%s %s\n", rps, p99 }'
}

mkdir -p "$WORK_DIR/www/api/damage" "$WORK_DIR/nginx"
names=() rps=() p99s=()
for entry in "${PROGRAMS[@]}"; do
  name=${entry%%=*}
  rm -rf "$WORK_DIR/data"
  VANTORELL=${entry#*=} start_server
  URL="http://127.0.0.1:$SERVER_PORT/api/damage/state"
  [ -s "$WORK_DIR/www/api/damage/state" ] || curl -sf "$URL" -o "$WORK_DIR/www/api/damage/state"
  read -r r p < <(run_wrk "$URL")
  names+=("$name") rps+=("$r") p99s+=("$p")
  kill "$SERVER_PID" 2>/dev/null || true
  wait "$SERVER_PID" 2>/dev/null || true
done

NGINX_PORT=$((SERVER_PORT + 1))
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
for _ in $(seq 1 100); do curl -sf "http://127.0.0.1:$NGINX_PORT/api/damage/state" -o /dev/null && break; sleep 0.05; done
read -r theirs theirs_p99 < <(run_wrk "http://127.0.0.1:$NGINX_PORT/api/damage/state")

bytes=$(stat -c %s "$WORK_DIR/www/api/damage/state")
echo "GET /api/damage/state, demo night ($bytes bytes), wrk -t2 -c50 -d${DURATION}s"
for i in "${!names[@]}"; do
  printf "  %-12s %10.0f req/s  p99 %.3f ms  (%.2fx nginx)\n" "${names[$i]}:" "${rps[$i]}" "${p99s[$i]}" \
    "$(awk -v a="${rps[$i]}" -v b="$theirs" 'BEGIN { print a / b }')"
done
printf "  %-12s %10.0f req/s  p99 %.3f ms  (%d worker(s), same bytes from a file)\n" "nginx:" "$theirs" "$theirs_p99" "$WORKERS"
echo "  target: at least 2x a one-worker nginx, p99 < 1 ms"
