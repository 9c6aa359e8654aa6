#!/usr/bin/env bash
# Installs a built tree into a temporary prefix and proves the package works:
# every installed header compiles on its own, and tests/consumer builds and
# runs against the installed library once through find_package (CMake) and
# once through pkg-config.
#
#   scripts/check-install.sh [build-dir]     default build/ (built already)
#
# Environment: QIX_JOBS, CXX (the compiler for the consumer; default c++),
# QIX_KEEP_PREFIX=1 keeps the prefix and prints where it is.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
jobs=${QIX_JOBS:-$(nproc)}
cxx=${CXX:-c++}
tmp=$(mktemp -d)
if [ "${QIX_KEEP_PREFIX:-0}" = 1 ]; then
  echo "install: prefix kept in $tmp/prefix"
else
  trap 'rm -rf "$tmp"' EXIT
fi
prefix=$tmp/prefix

cmake --install "$build" --prefix "$prefix" >"$tmp/install.log"
libdir=$(dirname "$(find "$prefix" -name 'libAudioEngine.so' -print -quit)")
pcdir=$(dirname "$(find "$prefix" -name 'qixaudioengine.pc' -print -quit)")
incdir=$prefix/include/qixaudioengine
echo "install: $(find "$prefix" -type f | wc -l) files; library in ${libdir#"$prefix"/}," \
     "headers in ${incdir#"$prefix"/}, pkg-config file in ${pcdir#"$prefix"/}"
test -f "$libdir/cmake/QixAudioEngine/QixAudioEngineConfig.cmake"
test -f "$libdir/cmake/QixAudioEngine/QixAudioEngineConfigVersion.cmake"

# Each public header stands alone with only the installed include folder.
status=0
while IFS= read -r h; do
  rel=${h#"$incdir"/}
  if ! echo "#include \"$rel\"" | "$cxx" -std=c++17 -fsyntax-only -Wall -Wextra -I"$incdir" -x c++ - 2>"$tmp/header.log"; then
    echo "install: header $rel does not compile on its own:"
    sed 's/^/  /' "$tmp/header.log" | head -n 20
    status=1
  fi
done < <(find "$incdir" -name '*.h' | sort)
[ $status -eq 0 ] || exit 1
echo "install: $(find "$incdir" -name '*.h' | wc -l) public headers compile on their own"

# find_package
cmake -S "$root/tests/consumer" -B "$tmp/cmake-consumer" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_COMPILER="$cxx" >"$tmp/consumer-configure.log"
cmake --build "$tmp/cmake-consumer" --parallel "$jobs" >"$tmp/consumer-build.log"
# The engine traces to standard error; shown only when the run fails.
"$tmp/cmake-consumer/consumer" 2>"$tmp/consumer.err" || { cat "$tmp/consumer.err"; exit 1; }

# pkg-config
export PKG_CONFIG_PATH=$pcdir
# shellcheck disable=SC2046
"$cxx" -std=c++17 -o "$tmp/pc-consumer" "$root/tests/consumer/main.cpp" $(pkg-config --cflags --libs qixaudioengine) \
  -Wl,-rpath,"$(pkg-config --variable=libdir qixaudioengine)"
"$tmp/pc-consumer" 2>"$tmp/consumer.err" || { cat "$tmp/consumer.err"; exit 1; }
echo "install: consumer built and ran through find_package and pkg-config"
