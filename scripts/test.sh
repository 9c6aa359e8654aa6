#!/usr/bin/env bash
# Installs what is missing, configures, builds in parallel and runs every test
# (unit tests, the export check, the fuzz-corpus replays and, where benchmarks
# are built, one smoke run of each). Exits non-zero on any build or test failure.
#
#   scripts/test.sh                      plain build in build/, every test
#   QIX_SANITIZE=address,undefined scripts/test.sh
#                                        sanitizer build in build-<name>/, every test
#   QIX_SANITIZE=thread scripts/test.sh  every test program under TSan
#   QIX_TEST_TARGETS="test_moru test_coreaudio" scripts/test.sh
#                                        builds and runs only the named test programs
#   CXX=clang++-14 CC=clang-14 QIX_BUILD_DIR=build-clang scripts/test.sh
#                                        the same with clang (a new build folder)
#
# Environment: QIX_SANITIZE (address,undefined or thread), QIX_TEST_TARGETS,
# QIX_JOBS (parallel build and test jobs, default all cores), QIX_BUILD_DIR,
# QIX_WERROR=ON (warnings are errors), QIX_CTEST_ARGS (extra ctest arguments,
# e.g. "-L bench-smoke"). Extra arguments go to CMake.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${QIX_JOBS:-$(nproc)}
san=${QIX_SANITIZE:-}
if [ -n "$san" ]; then
  build=${QIX_BUILD_DIR:-$root/build-${san//,/-}}
  extra=(-DQIX_SANITIZE="$san" -DQIX_BUILD_BENCH=OFF)
else
  build=${QIX_BUILD_DIR:-$root/build}
  extra=()
fi
extra+=(-DQIX_WERROR="${QIX_WERROR:-OFF}")
"$root/scripts/deps.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${extra[@]}" "$@"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

if [ -n "${QIX_TEST_TARGETS:-}" ]; then
  # shellcheck disable=SC2086
  cmake --build "$build" --parallel "$jobs" --target $QIX_TEST_TARGETS
  status=0
  for t in $QIX_TEST_TARGETS; do
    exe=$(find "$build/tests" -type f -name "$t" -perm -u+x -print -quit)
    if [ -z "$exe" ]; then echo "test program $t not found"; status=1; continue; fi
    echo "== $t"
    "$exe" --gtest_brief=1 || status=1
  done
  exit $status
fi

cmake --build "$build" --parallel "$jobs"
cd "$build"
# A CI log is often read from its tail: after a failure, the tail of each
# failed test's own output is printed again below ctest's summary.
status=0
# shellcheck disable=SC2086
ctest --output-on-failure --parallel "$jobs" --timeout 600 ${QIX_CTEST_ARGS:-} || status=$?
if [ $status -ne 0 ] && [ -f Testing/Temporary/LastTestsFailed.log ] && [ -f Testing/Temporary/LastTest.log ]; then
  while IFS=: read -r _ name; do
    echo "=== output of failed test $name (last 40 lines)"
    awk -v t="$name" '
      $0 ~ /^[0-9]+\/[0-9]+ Testing: / { sub(/^[0-9]+\/[0-9]+ Testing: /, ""); on = ($0 == t); next }
      on && /^<end of output>/ { on = 0 }
      on { print }' Testing/Temporary/LastTest.log | tail -n 40
  done < Testing/Temporary/LastTestsFailed.log
fi
exit $status
