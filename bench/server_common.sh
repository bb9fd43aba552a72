# Shared by the server benchmarks: starts the headless program on the demo
# night (or, before the program serves, the bench helper) and sets
# SERVER_PID and SERVER_PORT; stop_server ends it.
BUILD_DIR=${BUILD_DIR:-build/ci}
WORK_DIR=$(mktemp -d /tmp/vt_bench_XXXXXX)

start_server() {
  local bin=${VANTORELL:-$BUILD_DIR/src/app/vantorell}
  local out="$WORK_DIR/server.out"
  if [ -x "$bin" ] && "$bin" -h 2>&1 | grep -q -- '-headless'; then
    "$bin" -headless -port 0 -data-dir "$WORK_DIR/data" -no-auto-update -demo >"$out" 2>&1 &
    SERVER_PID=$!
    SERVER_KIND="vantorell -headless -demo"
  else
    mkfifo "$WORK_DIR/stdin"
    "$BUILD_DIR/bench/vt_bench_serve_demo" "$WORK_DIR/data" <"$WORK_DIR/stdin" >"$out" 2>&1 &
    SERVER_PID=$!
    exec 9>"$WORK_DIR/stdin"  # held open: the helper runs until it closes
    SERVER_KIND="vt_bench_serve_demo"
  fi
  for _ in $(seq 1 200); do
    SERVER_PORT=$(grep -oE '(127\.0\.0\.1:|PORT )[0-9]+' "$out" | grep -oE '[0-9]+$' | head -1 || true)
    [ -n "$SERVER_PORT" ] && return 0
    sleep 0.02
  done
  echo "server did not start:" >&2
  cat "$out" >&2
  exit 1
}

stop_server() {
  exec 9>&- 2>/dev/null || true
  kill "$SERVER_PID" 2>/dev/null || true
  wait "$SERVER_PID" 2>/dev/null || true
  rm -rf "$WORK_DIR"
}
