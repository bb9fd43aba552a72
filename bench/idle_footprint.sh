#!/usr/bin/env bash
# CPU and resident memory of the headless program while it waits, over a
# quiet period after a warm-up, in four states: no game client on a machine
# of 900 processes (sleeping ones this script starts and ends make up the
# number), the same machine where 50 short-lived processes start every
# second, a fake game client attached, and the demo night with one event
# stream open. Targets: under 0.05 % of a core in each state, under 12 MB.
# Not for CI.
#   bench/idle_footprint.sh [seconds]            (default 60 per state)
#   BEFORE=/path/to/other/vantorell bench/idle_footprint.sh [seconds]
#   PROCESSES=900 CHURN=50 THREADS=1 ...   (THREADS=1 adds each thread's share)
# With BEFORE set, that build runs beside this one in every state, under the
# same load at the same time, and both figures are printed.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build/ci}
AFTER=${VANTORELL:-$BUILD_DIR/src/app/vantorell}
BEFORE=${BEFORE:-}
FAKE_CLIENT=$BUILD_DIR/bench/vt_bench_fake_client
DURATION=${1:-60}
WARMUP=${WARMUP:-8}
PROCESSES=${PROCESSES:-900}
CHURN=${CHURN:-50}
THREADS=${THREADS:-0}
WORK=$(mktemp -d /tmp/vt_idle_XXXXXX)

STARTED=()  # every process this script started, ended on exit
cleanup() {
  exec 8>&- 2>/dev/null || true
  for p in "${STARTED[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${STARTED[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT

for bin in "$AFTER" ${BEFORE:+"$BEFORE"} "$FAKE_CLIENT"; do
  [ -x "$bin" ] || { echo "missing $bin (build the ci preset's vantorell and vt_bench_fake_client)" >&2; exit 1; }
done
BUILDS=(after)
[ -n "$BEFORE" ] && BUILDS=(before after)
binary() { if [ "$1" = before ]; then echo "$BEFORE"; else echo "$AFTER"; fi; }

# CPU time of all threads of a process in nanoseconds: schedstat counts
# exactly, where /proc/PID/stat counts 10 ms ticks.
cpu_ns() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ s += $1 } END { printf "%d", s }'; }
rss_kb() { awk '/^VmRSS/ { print $2 }' /proc/"$1"/status; }
# Each thread's CPU time as "tid name ns" lines.
thread_ns() {
  local t
  for t in /proc/"$1"/task/*; do
    printf '%s %s %s\n' "${t##*/}" "$(tr ' ' _ <"$t/comm" 2>/dev/null)" "$(awk '{ print $1 }' "$t/schedstat" 2>/dev/null)"
  done
}

# churn SECONDS: about CHURN short-lived processes a second (bursts of five
# and the pause's own sleep) until the time is up; bounded by its own clock.
churn() {
  local pause
  pause=$(awk -v n="$CHURN" 'BEGIN { printf "%.3f", 6 / n }')
  SECONDS=0
  while [ "$SECONDS" -lt "$1" ]; do
    /bin/true & /bin/true & /bin/true & /bin/true & /bin/true &
    wait
    sleep "$pause"
  done
}

# start BUILD STATE [flags...]: the program in a home of its own, with a
# Wine prefix for the client's lockfile and no desktop.
start() {
  local build=$1 state=$2 home="$WORK/$2-$1"
  shift 2
  mkdir -p "$home/data" "$home/wine"
  [ -n "${LOCKFILE:-}" ] && {
    mkdir -p "$home/wine/drive_c/Riot Games/League of Legends"
    printf '%s' "$LOCKFILE" >"$home/wine/drive_c/Riot Games/League of Legends/lockfile"
  }
  env -u DISPLAY -u WAYLAND_DISPLAY -u ProgramData HOME="$home" XDG_CONFIG_HOME="$home/.config" \
    XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache" WINEPREFIX="$home/wine" \
    "$(binary "$build")" -headless -port 0 -data-dir "$home/data" -no-auto-update "$@" >"$home/out" 2>&1 &
  local pid=$!
  STARTED+=("$pid")
  local port=""
  for _ in $(seq 1 300); do
    port=$(grep -oE '127\.0\.0\.1:[0-9]+' "$home/out" | grep -oE '[0-9]+$' | head -1 || true)
    [ -n "$port" ] && break
    sleep 0.02
  done
  [ -n "$port" ] || { echo "$build did not start:" >&2; cat "$home/out" >&2; exit 1; }
  eval "PID_$build=$pid PORT_$build=$port"
}

# measure STATE: both builds over the same window.
measure() {
  local state=$1 b
  sleep "$WARMUP"
  declare -A t0 th0
  for b in "${BUILDS[@]}"; do
    eval "t0[$b]=\$(cpu_ns \$PID_$b)"
    eval "th0[$b]=\$(thread_ns \$PID_$b)"
  done
  local s0 s1
  s0=$(date +%s.%N)
  sleep "$DURATION"
  s1=$(date +%s.%N)
  for b in "${BUILDS[@]}"; do
    local pid
    eval "pid=\$PID_$b"
    awk -v state="$state" -v build="$b" -v dt="$(( $(cpu_ns "$pid") - ${t0[$b]} ))" -v secs="$(echo "$s1 - $s0" | bc)" \
      -v kb="$(rss_kb "$pid")" \
      'BEGIN { printf "  %-40s %-7s %8.3f %%   %6.1f MB\n", state, build, 100 * dt / 1e9 / secs, kb / 1024 }'
    if [ "$THREADS" = 1 ]; then
      # Threads that ran in the window, by name, most costly first.
      join <(echo "${th0[$b]}" | sort) <(thread_ns "$pid" | sort) |
        awk -v secs="$(echo "$s1 - $s0" | bc)" '{ d = $5 - $3; if (d > 0) printf "      thread %-8s %-16s %8.4f %%\n", $1, $2, 100 * d / 1e9 / secs }' |
        sort -k4 -rn | head -5
    fi
  done
}

stop_builds() {
  local b pid
  for b in "${BUILDS[@]}"; do
    eval "pid=\$PID_$b"
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}

running=$(ps -e --no-headers | wc -l)
for _ in $(seq 1 $(( PROCESSES > running ? PROCESSES - running : 0 ))); do
  sleep 100000 &
  STARTED+=("$!")
done

echo "idle footprint: ${DURATION}s per state after ${WARMUP}s of warm-up," \
  "$(nproc) cores, $(ps -e --no-headers | wc -l) processes"
printf '  %-40s %-7s %10s   %9s\n' state build "CPU/core" memory

for b in "${BUILDS[@]}"; do start "$b" noclient; done
measure "no client, $(ps -e --no-headers | wc -l) processes"
if [ "$CHURN" -gt 0 ]; then
  churn $(( WARMUP + DURATION + 2 )) &
  STARTED+=("$!")
  measure "no client, $CHURN new processes a second"
fi
stop_builds

mkfifo "$WORK/client.in"
"$FAKE_CLIENT" <"$WORK/client.in" >"$WORK/client.out" 2>&1 &
STARTED+=("$!")
exec 8>"$WORK/client.in"  # held open: the fake client serves until it closes
for _ in $(seq 1 200); do grep -q '^PORT' "$WORK/client.out" && break; sleep 0.02; done
read -r _ cport _ ctoken <"$WORK/client.out"
LOCKFILE="LeagueClient:4242:$cport:$ctoken:http"
for b in "${BUILDS[@]}"; do start "$b" client; done
for b in "${BUILDS[@]}"; do
  eval "port=\$PORT_$b"
  for _ in $(seq 1 200); do
    curl -s "http://127.0.0.1:$port/api/status" | grep -q '"lcuStatus":"connected"' && break
    sleep 0.05
  done
  curl -s "http://127.0.0.1:$port/api/status" | grep -q '"lcuStatus":"connected"' ||
    echo "  ($b never connected to the fake client)" >&2
done
measure "fake client attached"
stop_builds
unset LOCKFILE

for b in "${BUILDS[@]}"; do
  start "$b" demo -demo
  eval "port=\$PORT_$b"
  curl -sN "http://127.0.0.1:$port/api/events" -o /dev/null &
  STARTED+=("$!")
done
measure "demo night, one event stream"
stop_builds
