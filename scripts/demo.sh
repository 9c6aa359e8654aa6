#!/usr/bin/env bash
# The main job: installs what is missing, builds the call tool and runs a
# 10-second call between two engines on the simulated platform. Both
# speakers are written to build/demo/. Extra arguments go to the tool
# (`scripts/demo.sh --help` lists them; e.g. --loss 10 --jitter 30).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QIX_BUILD_DIR:-$root/build}
jobs=${QIX_JOBS:-$(nproc)}
"$root/scripts/deps.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --parallel "$jobs" --target qixcall
mkdir -p "$build/demo"
exec "$build/tools/qixcall/qixcall" --seconds 10 --out-a "$build/demo/speaker-a.wav" \
  --out-b "$build/demo/speaker-b.wav" "$@"
