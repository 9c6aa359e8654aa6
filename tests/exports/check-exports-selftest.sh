#!/usr/bin/env bash
# The export check itself: against the real library it must fail, naming the
# symbol, for an entry point the library lacks, for a symbol the library
# exports that the list does not name and, given the module archives, for a
# symbol they mark for export that the list does not name.
#   check-exports-selftest.sh <check-exports.sh> <libAudioEngine.so> <exports.list> [<module.a>...]
set -euo pipefail
check=$1
lib=$2
list=$3
shift 3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

{ cat "$list"; echo "QixNoSuchEntryPoint"; echo "CNoSuch::Method(int)"; } >"$tmp/missing.list"
if "$check" "$lib" "$tmp/missing.list" >"$tmp/out" 2>&1; then
  echo "FAIL: entry points missing from the library were not reported"; exit 1
fi
grep -q "QixNoSuchEntryPoint" "$tmp/out" && grep -q "CNoSuch::Method(int)" "$tmp/out" ||
  { echo "FAIL: the missing entry points are not named:"; cat "$tmp/out"; exit 1; }

# awk reads the file itself: 'grep | head -n 1' under pipefail fails whenever
# head exits before grep has written its last block (the list is over 4 KiB).
first=$(awk '!/^[[:space:]]*(#|$)/ { print; exit }' "$list")
grep -v -x -F "$first" "$list" >"$tmp/extra.list"
if "$check" "$lib" "$tmp/extra.list" >"$tmp/out" 2>&1; then
  echo "FAIL: an exported symbol outside the list was not reported"; exit 1
fi
grep -q -x -F "  $first" "$tmp/out" || { echo "FAIL: the extra symbol is not named:"; cat "$tmp/out"; exit 1; }
if [ $# -gt 0 ]; then
  "$check" "$lib" "$tmp/extra.list" "$@" >"$tmp/out" 2>&1 || true
  # No pipe into grep -q: with pipefail, the writer's SIGPIPE after an early match fails the test.
  sed -n '/declared for export/,$p' "$tmp/out" >"$tmp/marked"
  grep -q -x -F "  $first" "$tmp/marked" ||
    { echo "FAIL: a marked symbol left out of the list is not reported:"; cat "$tmp/out"; exit 1; }
fi
echo "export check: reports missing entry points and extra symbols"
