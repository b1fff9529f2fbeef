# Module helpers.
#
# Libraries of the two programs are linked as one rescanned group, so modules
# that call each other (the base runtime is full of such cycles) need not list
# each other.  A module lists only system dependencies.
#
#   qarsen_library(NAME SOURCES a.cc ... [DEPS sys...] [WEB] [GROUP console|web])
#     WEB   also builds NAME_web with QARSEN_WEB=1 (the web module's flavour).
#     GROUP puts the library into one program's group only (its service stubs).
#   qarsen_test(NAME SOURCES t.cc ... [WEB] [DEPS ...])
#     a GoogleTest binary linked with every library of the console (or, with
#     WEB, of the web module) flavour.
#   qarsen_bench(NAME SOURCES b.cc ... [DEPS ...])
#   qarsen_fuzz(NAME [WEB] [SOURCE f.cc])
#     the libFuzzer target fuzz_NAME from fuzz/NAME.cc (or SOURCE); its seeds
#     live in fuzz/corpus/NAME/.
#   qarsen_executable(NAME WEB src...)
#     a program linked with every library of the console flavour, or of the
#     web module's when WEB is true; tests, benchmarks and fuzz targets are
#     made with it.

set(QARSEN_WARNINGS -Wall -Wextra -Werror)
set(QARSEN_INCLUDE_DIRS ${CMAKE_SOURCE_DIR}/lib ${CMAKE_SOURCE_DIR}/apps/lib ${CMAKE_SOURCE_DIR}/apps)

add_library(qarsen_all INTERFACE)
add_library(qarsen_all_web INTERFACE)

function(_qarsen_setup_target tgt)
  target_compile_options(${tgt} PRIVATE ${QARSEN_WARNINGS})
  target_include_directories(${tgt} PUBLIC ${QARSEN_INCLUDE_DIRS})
  target_compile_definitions(${tgt} PUBLIC _GNU_SOURCE _FILE_OFFSET_BITS=64)
endfunction()

function(qarsen_library name)
  cmake_parse_arguments(A "WEB" "GROUP" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  _qarsen_setup_target(${name})
  target_link_libraries(${name} PUBLIC ${A_DEPS})
  if(A_GROUP STREQUAL "web")
    target_compile_definitions(${name} PUBLIC QARSEN_WEB=1)
    set_property(GLOBAL APPEND PROPERTY QARSEN_WEB_LIBS ${name})
    return()
  endif()
  set_property(GLOBAL APPEND PROPERTY QARSEN_LIBS ${name})
  if(A_GROUP STREQUAL "console")
    return()
  endif()
  if(A_WEB)
    add_library(${name}_web STATIC ${A_SOURCES})
    _qarsen_setup_target(${name}_web)
    target_compile_definitions(${name}_web PUBLIC QARSEN_WEB=1)
    target_link_libraries(${name}_web PUBLIC ${A_DEPS})
    set_property(GLOBAL APPEND PROPERTY QARSEN_WEB_LIBS ${name}_web)
  else()
    set_property(GLOBAL APPEND PROPERTY QARSEN_WEB_LIBS ${name})
  endif()
endfunction()

function(qarsen_executable tgt web)
  add_executable(${tgt} ${ARGN})
  target_compile_options(${tgt} PRIVATE ${QARSEN_WARNINGS})
  target_include_directories(${tgt} PRIVATE ${QARSEN_INCLUDE_DIRS})
  if(web)
    target_compile_definitions(${tgt} PRIVATE QARSEN_WEB=1)
    target_link_libraries(${tgt} PRIVATE qarsen_all_web)
  else()
    target_link_libraries(${tgt} PRIVATE qarsen_all)
  endif()
endfunction()

function(qarsen_test name)
  if(NOT QARSEN_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "WEB" "" "SOURCES;DEPS" ${ARGN})
  qarsen_executable(${name} "${A_WEB}" ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST TEST_PREFIX "${name}."
                       PROPERTIES ENVIRONMENT "QARSEN_TEST_BINDIR=${CMAKE_BINARY_DIR}")
endfunction()

function(qarsen_bench name)
  cmake_parse_arguments(A "WEB" "" "SOURCES;DEPS" ${ARGN})
  qarsen_executable(${name} "${A_WEB}" ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} benchmark::benchmark)
endfunction()

# The libraries are built with the fuzzer's coverage (top level); the target
# links the fuzzer's runtime and main.
function(qarsen_fuzz name)
  cmake_parse_arguments(A "WEB" "SOURCE" "" ${ARGN})
  if(NOT A_SOURCE)
    set(A_SOURCE ${name}.cc)
  endif()
  qarsen_executable(fuzz_${name} "${A_WEB}" ${CMAKE_CURRENT_SOURCE_DIR}/${A_SOURCE})
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
endfunction()

# Called once at the end of the top level, when every library is known.
function(qarsen_finish)
  get_property(libs GLOBAL PROPERTY QARSEN_LIBS)
  get_property(wlibs GLOBAL PROPERTY QARSEN_WEB_LIBS)
  if(libs)
    string(REPLACE ";" "," l "${libs}")
    target_link_libraries(qarsen_all INTERFACE "$<LINK_GROUP:RESCAN,${l}>")
  endif()
  if(wlibs)
    string(REPLACE ";" "," l "${wlibs}")
    target_link_libraries(qarsen_all_web INTERFACE "$<LINK_GROUP:RESCAN,${l}>")
  endif()
endfunction()

# qarsen_module(NAME [WEB] [GROUP g] [DEPS sys...] [TEST_DEPS ...])
#   A library directory: every *.cc beside this CMakeLists.txt is the library,
#   every tests/*.cc the test binary NAME_tests (and NAME_web_tests with WEB).
function(qarsen_module name)
  cmake_parse_arguments(A "WEB" "GROUP" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  file(GLOB _tst CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cc)
  set(_web)
  if(A_WEB)
    set(_web WEB)
  endif()
  if(_src)
    if(A_GROUP)
      qarsen_library(${name} SOURCES ${_src} DEPS ${A_DEPS} GROUP ${A_GROUP})
    else()
      qarsen_library(${name} SOURCES ${_src} DEPS ${A_DEPS} ${_web})
    endif()
  endif()
  if(_tst)
    if(NOT A_GROUP STREQUAL "web")
      qarsen_test(${name}_tests SOURCES ${_tst} DEPS ${A_TEST_DEPS})
    endif()
    if(A_WEB OR A_GROUP STREQUAL "web")
      qarsen_test(${name}_web_tests SOURCES ${_tst} DEPS ${A_TEST_DEPS} WEB)
    endif()
  endif()
endfunction()

# Also runs a module's test binary once as an unprivileged user (when the
# tests run as root), for code that must not rely on root rights.
function(qarsen_unprivileged_test name)
  if(TARGET ${name}_tests)
    add_test(NAME ${name}_tests.Unprivileged
             COMMAND ${CMAKE_SOURCE_DIR}/cmake/unprivileged.sh $<TARGET_FILE:${name}_tests>)
    set_tests_properties(${name}_tests.Unprivileged PROPERTIES SKIP_RETURN_CODE 77)
  endif()
endfunction()
