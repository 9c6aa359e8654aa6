#!/usr/bin/env bash
# AVX2 leakage check over static libraries (or object files).
#
#   tests/avx2leak/avx2_leak_check.sh libqix_dsp_fft.a libqix_speechsdk.a ...
#
# Objects built from *_avx2.cpp (or .c) carry -mavx2 -mfma; every other object
# must run on any x86-64 processor. The check fails (exit 1) when
#   1. a weak function symbol (an inline function or template instance with
#      external linkage) is defined both in an _avx2 object and in a portable
#      one: the linker keeps one copy, and if it keeps the AVX2 copy the
#      portable callers run AVX2 code; or
#   2. a portable object holds an AVX, AVX2 or FMA instruction: a VEX- or
#      EVEX-encoded mnemonic (vmovaps, vfmadd231ps, vzeroupper, ...) or a
#      ymm/zmm register.
# Each finding names the library, the object, the symbol and the instruction.
# Needs nm, objdump and c++filt (binutils).
set -euo pipefail

if [ $# -eq 0 ]; then
  echo "usage: $0 <archive or object>..." >&2
  exit 2
fi
for tool in nm objdump c++filt; do
  command -v "$tool" >/dev/null || { echo "avx2 leak check: $tool not found (binutils)" >&2; exit 2; }
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Weak function definitions: "<kind> <symbol> <library>:<object>", kind avx2 or portable.
for lib in "$@"; do
  nm -A --defined-only "$lib" 2>/dev/null | awk -v lib="$lib" '
    NF >= 3 && $(NF-1) == "W" {
      loc = $1; sub(/:[0-9a-fA-F]+$/, "", loc)      # "lib.a:obj.o" or "obj.o"
      n = split(loc, parts, ":"); obj = parts[n]
      kind = (obj ~ /_avx2\.(cpp|cc|c)\.o$|_avx2\.o$/) ? "avx2" : "portable"
      print kind, $NF, lib ":" obj
    }'
done | sort -u >"$tmp/weak"

awk '$1 == "avx2" { print $2 }' "$tmp/weak" | sort -u >"$tmp/weak_avx2"
awk '$1 == "portable" { print $2 }' "$tmp/weak" | sort -u >"$tmp/weak_portable"
comm -12 "$tmp/weak_avx2" "$tmp/weak_portable" >"$tmp/shared"

status=0
if [ -s "$tmp/shared" ]; then
  status=1
  while read -r sym; do
    echo "avx2 leak: weak symbol $(echo "$sym" | c++filt) is defined in an AVX2 object and a portable one:"
    awk -v s="$sym" '$2 == s { print "    " $1 ": " $3 }' "$tmp/weak"
  done <"$tmp/shared"
fi

# Instructions of portable objects. objdump names each archive member on a
# line "<member>:     file format ..."; function labels look like "<sym>:".
for lib in "$@"; do
  objdump -d --no-show-raw-insn "$lib" 2>/dev/null | awk -v lib="$lib" '
    / file format / { obj = $1; sub(/:$/, "", obj); n = split(obj, parts, "/"); obj = parts[n]
                      portable = !(obj ~ /_avx2\.(cpp|cc|c)\.o$|_avx2\.o$/); next }
    /^[0-9a-f]+ <.*>:$/ { fn = $2; gsub(/^<|>:$/, "", fn); next }
    portable && /^ *[0-9a-f]+:\t/ {
      split($0, f, "\t"); insn = f[2]; mnem = insn; sub(/ .*/, "", mnem)
      vex = (mnem ~ /^v/ && mnem !~ /^(verr|verw|vmcall|vmlaunch|vmresume|vmxoff|vmxon|vmread|vmwrite|vmptrld|vmptrst|vmclear|vmfunc|vmrun|vmload|vmsave|vmmcall)$/)
      if (vex || insn ~ /%[yz]mm[0-9]/) {
        key = lib ":" obj
        if (!(key in seen)) { seen[key] = 1; print key "\t" fn "\t" insn }
      }
    }'
done >"$tmp/vex"

if [ -s "$tmp/vex" ]; then
  status=1
  while IFS=$'\t' read -r where fn insn; do
    echo "avx2 leak: portable object $where holds an AVX/AVX2/FMA instruction in $(echo "$fn" | c++filt): $insn"
  done <"$tmp/vex"
fi

if [ $status -eq 0 ]; then
  echo "avx2 leak check: $# libraries clean"
fi
exit $status
