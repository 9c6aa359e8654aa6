#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang (ASan+UBSan) and runs
# them. Findings land in <build>/fuzz-artifacts/<target>/; a fixed finding is
# kept by copying its file into tests/fuzz/regressions/<target>/.
#
#   scripts/fuzz.sh                    every target for 60 s each, in parallel
#   scripts/fuzz.sh jitterbuffer 600   one target for ten minutes
#   scripts/fuzz.sh all 300            every target for five minutes each
#   scripts/fuzz.sh --ci               what CI runs: the saved regressions,
#                                      then a fixed budget per target from the
#                                      seed corpus with a fixed seed
#   scripts/fuzz.sh --list             the target names
#
# Environment: QIX_FUZZ_BUILD_DIR (default build-fuzz/), QIX_JOBS (build and
# parallel runs), QIX_WERROR=ON, QIX_FUZZ_RUNS and QIX_FUZZ_SECONDS (the CI
# budget per target: executions, default each target's CI_RUNS in
# tests/fuzz/CMakeLists.txt, and a time bound, default 60 s).
# Long runs keep what they learn in <build>/fuzz-corpus/<target>/; the
# committed seeds in tests/fuzz/corpus/ are only read.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QIX_FUZZ_BUILD_DIR:-$root/build-fuzz}
jobs=${QIX_JOBS:-$(nproc)}
seeds=$root/tests/fuzz/corpus
regressions=$root/tests/fuzz/regressions

ci=0
what=${1:-all}
seconds=${2:-60}
if [ "$what" = "--ci" ]; then ci=1; what=all; fi

"$root/scripts/deps.sh"
CC=${CC:-clang} CXX=${CXX:-clang++} cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQIX_FUZZ=ON -DQIX_WERROR="${QIX_WERROR:-OFF}" >/dev/null
declare -A ci_runs=()
targets=()
for entry in $(tr ';' ' ' < "$build/fuzz-targets.txt"); do
  targets+=("${entry%%:*}")
  ci_runs[${entry%%:*}]=${entry#*:}
done
if [ "$what" = "--list" ]; then printf '%s\n' "${targets[@]}"; exit 0; fi
if [ "$what" != "all" ]; then
  found=0
  for t in "${targets[@]}"; do [ "$t" = "$what" ] && found=1; done
  if [ $found -eq 0 ]; then echo "no fuzz target '$what' (have: ${targets[*]})"; exit 2; fi
  targets=("$what")
fi
if [ "$what" = "all" ]; then
  cmake --build "$build" --parallel "$jobs" --target fuzz_all
else
  cmake --build "$build" --parallel "$jobs" --target "fuzz_$what"
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:symbolize=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
logs=$build/fuzz-logs
mkdir -p "$logs"

# One target: its regressions once each, then fuzzing. Output to its log.
run_one() {
  local t=$1 exe=$build/tests/fuzz/fuzz_$t
  local art=$build/fuzz-artifacts/$t/
  mkdir -p "$art"
  local saved=()
  if [ -d "$regressions/$t" ]; then
    while IFS= read -r -d '' f; do saved+=("$f"); done < <(find "$regressions/$t" -type f -print0 | sort -z)
  fi
  if [ ${#saved[@]} -gt 0 ]; then
    "$exe" -artifact_prefix="$art" "${saved[@]}" || return 1
  fi
  local work
  if [ $ci -eq 1 ]; then
    # A throw-away working corpus, a fixed seed and a fixed budget: the same
    # executions on every run (the time bound only stops a slow machine).
    work=$(mktemp -d)
    local status=0
    "$exe" -seed=1 -runs="${QIX_FUZZ_RUNS:-${ci_runs[$t]}}" -max_total_time="${QIX_FUZZ_SECONDS:-60}" -timeout=30 \
      -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$art" "$work" "$seeds/$t" || status=$?
    rm -rf "$work"
    return $status
  fi
  work=$build/fuzz-corpus/$t
  mkdir -p "$work"
  "$exe" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$art" "$work" "$seeds/$t"
}

# Every target in parallel, each in one process, up to $jobs at once.
pids=()
names=()
for t in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do sleep 1; done
  ( run_one "$t" >"$logs/$t.log" 2>&1 ) &
  pids+=($!)
  names+=("$t")
done
status=0
failed=0
passed=0
for i in "${!pids[@]}"; do
  t=${names[$i]}
  if wait "${pids[$i]}"; then
    passed=$((passed + 1))
    line=$(grep -E '^(#[0-9]+[[:space:]]+DONE|Done [0-9]+ runs)' "$logs/$t.log" | tail -n 1 || true)
    echo "fuzz $t: ok ${line:+($line)}"
  else
    failed=$((failed + 1))
    status=1
    echo "fuzz $t: FAILED (log $logs/$t.log; reproducers in $build/fuzz-artifacts/$t/)"
    grep -E -A40 'ERROR: |runtime error|invariant failed|SUMMARY' "$logs/$t.log" | head -n 80 || tail -n 40 "$logs/$t.log"
  fi
done
echo "fuzz: $passed passed, $failed failed"
exit $status
