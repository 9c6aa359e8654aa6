#!/usr/bin/env bash
# Compares the dynamic symbols libAudioEngine.so defines with exports.list:
# fails when an entry point of the list is missing and when the library
# exports anything the list does not name. Given the engine's module
# archives, it also fails for a symbol they make visible (declared with
# QIXAE_API) that the list lacks: the version script would hide it.
#
#   scripts/check-exports.sh <libAudioEngine.so> <exports.list> [<module.a>...]
#
# List lines: a C symbol or variable name, or a C++ function as its demangled
# name with the parameter list; '#' starts a comment. CTest runs it as
# AudioEngine.ExportsMatchTheList (tests/exports).
set -euo pipefail
lib=$1
list=$2

expected=$(sed -e 's/#.*//' -e 's/^[[:space:]]*//' -e 's/[[:space:]]*$//' "$list" | grep -v '^$' | LC_ALL=C sort -u)
# Defined dynamic symbols; C++ names demangled, C names as they are. The
# linker's own markers are not entry points.
actual=$(nm -D --defined-only "$lib" | awk 'NF >= 3 { print $3 }' | sed 's/@.*//' |
         grep -v -E '^(_init|_fini|_edata|_end|__bss_start)$' | c++filt | LC_ALL=C sort -u)

status=0
missing=$(LC_ALL=C comm -23 <(printf '%s\n' "$expected") <(printf '%s\n' "$actual"))
extra=$(LC_ALL=C comm -13 <(printf '%s\n' "$expected") <(printf '%s\n' "$actual"))
if [ -n "$missing" ]; then
  echo "entry points missing from $lib:"
  printf '%s\n' "$missing" | sed 's/^/  /'
  status=1
fi
if [ -n "$extra" ]; then
  echo "exported but not an entry point of $list:"
  printf '%s\n' "$extra" | sed 's/^/  /'
  status=1
fi
if [ $# -gt 2 ]; then
  marked=$(for a in "${@:3}"; do readelf -sW "$a"; done |
           awk '$5 == "GLOBAL" && $6 == "DEFAULT" && $7 != "UND" && ($4 == "FUNC" || $4 == "OBJECT") { print $8 }' |
           grep -v -E '^__(odr_asan|asan|tsan|ubsan|sancov)' | c++filt |
           grep -v -E '^(std::|__gnu_cxx::|typeinfo|vtable|VTT|guard variable|operator new|operator delete)' |
           LC_ALL=C sort -u)
  unlisted=$(LC_ALL=C comm -23 <(printf '%s\n' "$marked") <(printf '%s\n' "$expected") | grep -v '^$' || true)
  if [ -n "$unlisted" ]; then
    echo "declared for export (QIXAE_API) but not in $list, so hidden:"
    printf '%s\n' "$unlisted" | sed 's/^/  /'
    status=1
  fi
fi
if [ $status -eq 0 ]; then
  echo "exports: $(printf '%s\n' "$expected" | wc -l) entry points, nothing else"
fi
exit $status
