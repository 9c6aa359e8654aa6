#!/usr/bin/env bash
# Installs the Debian packages the build, tests, benchmarks and fuzzing need,
# when missing (apt-get; sudo when not root). test.sh and fuzz.sh call it.
#
#   scripts/deps.sh
#
# clang, libclang-rt-14-dev (libFuzzer and the sanitizer runtimes) and
# llvm-14 (the symbolizer) serve the clang build and scripts/fuzz.sh; binutils
# (nm, objdump) the AVX2 leakage check of tests/avx2leak;
# asterisk-core-sounds-en-g722 holds the recorded speech of the call tests.
set -euo pipefail
pkgs=(cmake g++ make pkg-config libgtest-dev libgmock-dev googletest libbenchmark-dev
      nlohmann-json3-dev libopus-dev libspandsp-dev libwebrtc-audio-processing-dev
      libcodec2-dev
      libspeexdsp-dev libsoxr-dev libfftw3-dev libsoundtouch-dev
      binutils clang clang-14 libclang-rt-14-dev llvm-14 sox espeak-ng
      asterisk-core-sounds-en-g722)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
echo "deps: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq || true
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
