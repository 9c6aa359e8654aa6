#!/usr/bin/env bash
# Fails when libAudioEngine.so exports a symbol of ours that is not an entry point.
# usage: check-exports.sh <libAudioEngine.so> <allow-list of extended regexes>
set -euo pipefail
lib=$1
allow=$2
patterns=$(grep -v -E '^\s*(#|$)' "$allow" || true)
bad=0
while IFS= read -r sym; do
  [ -z "$sym" ] && continue
  name=${sym%%(*}
  if [ -n "$patterns" ] && grep -q -E -x -f <(printf '%s\n' "$patterns") <<<"$name"; then
    continue
  fi
  echo "not an entry point: $sym"
  bad=1
done < <(nm -D --defined-only -C "$lib" | awk '$2 ~ /^[TDBRVWu]$/ { $1=""; $2=""; sub(/^  /, ""); print }' |
         grep -v -E '^(_init|_fini|_edata|_end|__bss_start)$|^__odr_asan\.' |
         grep -v -E '^(typeinfo|vtable|VTT|guard variable|construction vtable) ' |
         grep -v -E '^([^ (]+ )?(std::|__gnu_cxx::|operator new|operator delete)')
exit $bad
