# cmake -DFILE=<path> -DSHA256=<hex> -P check_sha256.cmake: fails unless the
# file's SHA-256 is the given one.
file(SHA256 ${FILE} _got)
if(NOT _got STREQUAL SHA256)
  message(FATAL_ERROR "${FILE}: SHA-256 ${_got}, expected ${SHA256} (change detector: update it when the change is meant)")
endif()
