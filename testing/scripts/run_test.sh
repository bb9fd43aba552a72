#!/usr/bin/env bash
# scripts/run builds the program's own target, not every test and benchmark,
# then starts the program with the given arguments. A copy of the script runs
# in a scratch repository with a stand-in setup, cmake and program.
set -euo pipefail
script="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/repo/scripts" "$work/bin"
cp "$script" "$work/repo/scripts/run"
printf '#!/bin/sh\necho setup >> "$VT_CALLS"\n' > "$work/repo/scripts/setup"
cat > "$work/bin/cmake" <<'STUB'
#!/bin/sh
echo "cmake $*" >> "$VT_CALLS"
case " $* " in
  *" --build "*)
    mkdir -p build/dev/src/app
    printf '#!/bin/sh\necho "vantorell $*" >> "$VT_CALLS"\n' > build/dev/src/app/vantorell
    chmod +x build/dev/src/app/vantorell
    ;;
esac
STUB
chmod +x "$work/repo/scripts/run" "$work/repo/scripts/setup" "$work/bin/cmake"

export VT_CALLS="$work/calls"
PATH="$work/bin:$PATH" "$work/repo/scripts/run" -demo -port 0 >/dev/null 2>&1

want="setup
cmake --preset dev
cmake --build --preset dev --target vantorell
vantorell -demo -port 0"
got="$(cat "$VT_CALLS")"
if [[ "$got" != "$want" ]]; then
  printf 'scripts/run made these calls:\n%s\nwanted:\n%s\n' "$got" "$want" >&2
  exit 1
fi
echo "scripts/run builds only the program"
