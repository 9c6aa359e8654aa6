# Build helpers shared by every folder.
#
# qix_module(<target> [DIR <dir>] [DEPS <targets...>] [EXCLUDE <regex...>])
#   One static PIC library from the .cpp files under DIR (default: the
#   calling folder, recursively). Files named *_avx2.cpp are the AVX2+FMA
#   twins and alone get -mavx2 -mfma; every other file is built with
#   -ffp-contract=off so the portable result does not depend on fusing.
#   The module registers itself in a link group (QIX_ENGINE_MODULES or
#   QIX_PLATFORM_MODULES, chosen by QIX_GROUP in the caller's scope).
#
# qix_test(<target> [DIR <dir>] [DEPS <targets...>] [EXCLUDE <regex...>])
#   One GoogleTest executable from the .cpp files under DIR, registered
#   with CTest through gtest_discover_tests.
#
# qix_bench(<target> SOURCES <files...> [DEPS <targets...>])
#   One Google Benchmark executable. With tests on, it is also a CTest test
#   <target>.Smoke (label bench-smoke) that runs every benchmark once with
#   the shortest timing, so a benchmark that breaks fails CI:
#   `ctest -L bench-smoke`.

set(QIX_PLATFORM_INCLUDE ${CMAKE_SOURCE_DIR}/src/platform)
set(QIX_ENGINE_INCLUDE ${CMAKE_SOURCE_DIR}/src/AudioEngine/src)

function(qix_apply_source_flags)
  foreach(src IN LISTS ARGN)
    if(src MATCHES "_avx2\\.(cpp|cc|c)$")
      set_source_files_properties(${src} PROPERTIES COMPILE_OPTIONS "-mavx2;-mfma")
    else()
      set_source_files_properties(${src} PROPERTIES COMPILE_OPTIONS "-ffp-contract=off")
    endif()
  endforeach()
endfunction()

# Test programs: their portable files take -ffp-contract=off for the whole
# program (not per file), so that one precompiled GoogleTest header fits every
# file of every test program; AVX2 test files add -mavx2 -mfma and skip it.
# The header is compiled once, by qix_test_pch, and reused: one copy per
# program took about 100 MB each, most of a build folder.
function(qix_test_pch_target)
  if(TARGET qix_test_pch)
    return()
  endif()
  set(stub ${CMAKE_BINARY_DIR}/qix_test_pch.cpp)
  if(NOT EXISTS ${stub})
    file(WRITE ${stub} "// Holds the test programs' shared precompiled header.\n")
  endif()
  add_library(qix_test_pch OBJECT ${stub})
  # Compiled as the executables are (-fPIE, not a library's -fPIC): the
  # compiler refuses a header built with other code-model flags.
  set_target_properties(qix_test_pch PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  if(CMAKE_POSITION_INDEPENDENT_CODE)
    target_compile_options(qix_test_pch PRIVATE -fPIE)
  endif()
  target_compile_options(qix_test_pch PRIVATE -ffp-contract=off)
  target_link_libraries(qix_test_pch PRIVATE GTest::gtest GTest::gmock)
  target_precompile_headers(qix_test_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
endfunction()

function(qix_apply_test_flags target)
  qix_test_pch_target()
  target_compile_options(${target} PRIVATE -ffp-contract=off)
  target_precompile_headers(${target} REUSE_FROM qix_test_pch)
  foreach(src IN LISTS ARGN)
    if(src MATCHES "_avx2\\.(cpp|cc|c)$")
      set_source_files_properties(${src} PROPERTIES COMPILE_OPTIONS "-mavx2;-mfma" SKIP_PRECOMPILE_HEADERS ON)
    endif()
  endforeach()
endfunction()

function(qix_module target)
  cmake_parse_arguments(M "" "DIR;GROUP" "DEPS;EXCLUDE" ${ARGN})
  if(NOT M_DIR)
    set(M_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${M_DIR}/*.cpp ${M_DIR}/*.c)
  foreach(ex IN LISTS M_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "${ex}")
  endforeach()
  if(srcs)
    add_library(${target} STATIC ${srcs})
    qix_apply_source_flags(${srcs})
    target_include_directories(${target} PUBLIC ${QIX_PLATFORM_INCLUDE} ${QIX_ENGINE_INCLUDE})
    target_link_libraries(${target} PUBLIC ${M_DEPS} Threads::Threads ${CMAKE_DL_LIBS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${QIX_PLATFORM_INCLUDE} ${QIX_ENGINE_INCLUDE})
    target_link_libraries(${target} INTERFACE ${M_DEPS} Threads::Threads)
  endif()
  if(NOT M_GROUP)
    set(M_GROUP ${QIX_GROUP})
  endif()
  if(M_GROUP)
    set_property(GLOBAL APPEND PROPERTY ${M_GROUP} ${target})
  endif()
endfunction()

function(qix_test target)
  cmake_parse_arguments(T "" "DIR" "DEPS;EXCLUDE" ${ARGN})
  if(NOT T_DIR)
    set(T_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${T_DIR}/*.cpp)
  foreach(ex IN LISTS T_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "${ex}")
  endforeach()
  if(NOT srcs)
    return()
  endif()
  add_executable(${target} ${srcs})
  qix_apply_test_flags(${target} ${srcs})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests ${QIX_PLATFORM_INCLUDE} ${QIX_ENGINE_INCLUDE})
  target_link_libraries(${target} PRIVATE ${T_DEPS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()

function(qix_bench target)
  cmake_parse_arguments(B "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${target} ${B_SOURCES})
  qix_apply_source_flags(${B_SOURCES})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests ${QIX_PLATFORM_INCLUDE} ${QIX_ENGINE_INCLUDE})
  target_link_libraries(${target} PRIVATE ${B_DEPS} benchmark::benchmark Threads::Threads)
  if(QIX_BUILD_TESTS)
    add_test(NAME ${target}.Smoke
             COMMAND ${target} --benchmark_min_time=0 --benchmark_repetitions=1 --benchmark_format=console)
    set_tests_properties(${target}.Smoke PROPERTIES LABELS bench-smoke TIMEOUT 300)
  endif()
endfunction()

# qix_add_existing_subdirs([EXCLUDE <folders...>])
#   Adds every sub-folder of the calling folder that has a CMakeLists.txt,
#   except the named top-level folders (projects of their own).
function(qix_add_existing_subdirs)
  cmake_parse_arguments(S "" "" "EXCLUDE" ${ARGN})
  file(GLOB_RECURSE lists RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  foreach(ex IN LISTS S_EXCLUDE)
    list(FILTER lists EXCLUDE REGEX "^${ex}/")
  endforeach()
  list(SORT lists)
  foreach(l IN LISTS lists)
    get_filename_component(d ${l} DIRECTORY)
    # Only the outermost folder that has a list; it adds its own children.
    set(nested FALSE)
    foreach(o IN LISTS lists)
      get_filename_component(od ${o} DIRECTORY)
      if(NOT od STREQUAL d AND d MATCHES "^${od}/")
        set(nested TRUE)
      endif()
    endforeach()
    if(NOT nested)
      add_subdirectory(${d})
    endif()
  endforeach()
endfunction()

# qix_codec_model(<name> <VAR> SUBCOMMAND <tnmodel subcommand> [ARGS <args...>]
#                 [DEPENDS <files...>])
#   A model file of the neural codec written by the build with tnmodel
#   (`tnmodel <subcommand> <file> <args...>`) into the build tree, never
#   committed: <build>/models/<name>/orbian_<name>.bin, alone in its folder so
#   the folder can be the engine's model folder (it loads every ".bin" file of
#   it). <VAR> (cached) holds the file, <VAR>_DIR its folder; the interface
#   target qix_codec_<name>_model gives programs both as compile definitions
#   and orders the file's writing before them. Installed with the runtime.
function(qix_codec_model name var)
  cmake_parse_arguments(M "" "SUBCOMMAND" "ARGS;DEPENDS" ${ARGN})
  set(dir ${CMAKE_BINARY_DIR}/models/${name})
  set(file ${dir}/orbian_${name}.bin)
  set(${var} ${file} CACHE INTERNAL "the codec's ${name} model, written by the build")
  add_custom_command(OUTPUT ${file}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
                     COMMAND tnmodel ${M_SUBCOMMAND} ${file} ${M_ARGS}
                     DEPENDS tnmodel ${M_DEPENDS}
                     COMMENT "Writing the codec's ${name} model")
  add_custom_target(codec_${name}_model ALL DEPENDS ${file})
  add_library(qix_codec_${name}_model INTERFACE)
  target_compile_definitions(qix_codec_${name}_model INTERFACE ${var}="${file}" ${var}_DIR="${dir}")
  add_dependencies(qix_codec_${name}_model codec_${name}_model)
  include(GNUInstallDirs)
  install(FILES ${file} DESTINATION ${CMAKE_INSTALL_DATADIR}/qixaudioengine/models/${name} COMPONENT Runtime)
endfunction()
