#!/usr/bin/env bash
# Resident memory and CPU of the headless program on the demo night with one
# event stream open, over a quiet period (targets: under 12 MB, under 0.05 %
# of a core). Not for CI.
#   bench/idle_footprint.sh [seconds]   (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/server_common.sh
DURATION=${1:-60}
trap stop_server EXIT

start_server
curl -sN "http://127.0.0.1:$SERVER_PORT/api/events" -o "$WORK_DIR/events.txt" &
CURL_PID=$!
trap 'kill $CURL_PID 2>/dev/null || true; stop_server' EXIT
sleep 1

ticks() { awk '{ print $14 + $15 }' "/proc/$SERVER_PID/stat"; }
hz=$(getconf CLK_TCK)
t0=$(ticks); s0=$(date +%s.%N)
sleep "$DURATION"
t1=$(ticks); s1=$(date +%s.%N)
rss_kb=$(awk '/^VmRSS/ { print $2 }' "/proc/$SERVER_PID/status")
events=$(grep -c '^event: change' "$WORK_DIR/events.txt" || true)
pings=$(grep -c '^: ping' "$WORK_DIR/events.txt" || true)
echo "idle headless server ($SERVER_KIND), one event stream, ${DURATION}s:"
awk -v kb="$rss_kb" 'BEGIN { printf "  resident memory: %.1f MB (target < 12 MB)\n", kb / 1024 }'
awk -v dt="$(echo "$t1 - $t0" | bc)" -v hz="$hz" -v secs="$(echo "$s1 - $s0" | bc)" \
  'BEGIN { printf "  CPU: %.3f %% of a core (target < 0.05 %%)\n", 100 * dt / hz / secs }'
echo "  stream: $events change event(s), $pings ping(s)"
