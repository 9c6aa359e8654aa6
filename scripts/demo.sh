#!/usr/bin/env bash
# The main job: installs what is missing, builds the call tool and runs a
# 10-second call between two engines on the simulated platform. One line per
# step; each step's full output, both speakers and the summary (text and
# JSON) go to build/demo/. Extra arguments go to the tool
# (`scripts/demo.sh --help` lists them; e.g. --loss 10 --jitter 30 --codec g722,
# or --codec orbian-hp for the neural codec on the build's default model).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QIX_BUILD_DIR:-$root/build}
jobs=${QIX_JOBS:-$(nproc)}
logs=$build/demo
mkdir -p "$logs"

# step NAME LOG COMMAND...: runs COMMAND with its output in LOG; one line.
step() {
  local name=$1 log=$2
  shift 2
  printf '%-10s ' "$name"
  local t0=$SECONDS
  if "$@" >"$log" 2>&1; then
    printf 'ok (%ds, %s)\n' $((SECONDS - t0)) "${log#"$root"/}"
  else
    printf 'FAILED (see %s)\n' "$log"
    tail -n 20 "$log" >&2
    exit 1
  fi
}

if [ "${1:-}" = "--help" ] || [ "${1:-}" = "-h" ]; then
  step packages "$logs/packages.log" "$root/scripts/deps.sh"
  step configure "$logs/configure.log" cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
  step build "$logs/build.log" cmake --build "$build" --parallel "$jobs" --target qixcall
  exec "$build/tools/qixcall/qixcall" --help
fi
step packages "$logs/packages.log" "$root/scripts/deps.sh"
step configure "$logs/configure.log" cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
step build "$logs/build.log" cmake --build "$build" --parallel "$jobs" --target qixcall
step call "$logs/call.log" "$build/tools/qixcall/qixcall" --seconds 10 --quiet \
  --out-a "$logs/speaker-a.wav" --out-b "$logs/speaker-b.wav" --json "$logs/summary.json" "$@"
# The summary itself, without the file list.
grep -v '^wrote ' "$logs/call.log" | sed -n '2,$p'
