#!/usr/bin/env bash
# Installs what is missing, configures, builds in parallel and runs every test.
# Exits non-zero on any build or test failure.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QIX_BUILD_DIR:-$root/build}
jobs=${QIX_JOBS:-$(nproc)}
"$root/scripts/deps.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
cmake --build "$build" --parallel "$jobs"
cd "$build"
ctest --output-on-failure --parallel "$jobs" --timeout 600
