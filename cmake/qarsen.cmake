# Module helpers.
#
# Libraries of the two programs are linked as one rescanned group, so modules
# that call each other (the base runtime is full of such cycles) need not list
# each other.  A module lists only system dependencies.
#
#   qarsen_library(NAME SOURCES a.cc ... [DEPS sys...] [WEB] [GROUP console|web])
#     WEB   also builds NAME_web with QARSEN_WEB=1 (the web module's flavour);
#           sources whose code is the same in both are compiled once.
#     GROUP puts the library into one program's group only (its service stubs).
#   qarsen_test(NAME SOURCES t.cc ... [WEB] [DEPS ...])
#     a GoogleTest binary linked with every library of the console (or, with
#     WEB, of the web module) flavour.
#   qarsen_bench(NAME SOURCES b.cc ... [DEPS ...])
#   qarsen_fuzz(NAME [WEB] [SOURCE f.cc] [SETUP aid])
#     the libFuzzer target fuzz_NAME from fuzz/NAME.cc (or SOURCE); its seeds
#     live in fuzz/corpus/NAME/.  With SETUP it is linked with the installer
#     actions' library aid and the in-memory system only, as their tests are.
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

# Whether a source's preprocessed text can differ between the flavours: it,
# or a header it includes by quotes from our tree, tests QARSEN_WEB in a
# preprocessor condition.  Each file's own facts are read once.
function(_qarsen_file_facts file)
  get_property(done GLOBAL PROPERTY "_QF_DONE_${file}" SET)
  if(done)
    return()
  endif()
  file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*(include|if|elif)")
  set(cond FALSE)
  set(incs)
  get_filename_component(dir ${file} DIRECTORY)
  foreach(l IN LISTS lines)
    if(l MATCHES "^[ \t]*#[ \t]*(if|ifdef|ifndef|elif)[^A-Za-z0-9_].*QARSEN_WEB([^A-Za-z0-9_]|$)")
      set(cond TRUE)
    elseif(l MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\"")
      set(n ${CMAKE_MATCH_1})
      foreach(d ${dir} ${QARSEN_INCLUDE_DIRS})
        if(EXISTS ${d}/${n})
          get_filename_component(r ${d}/${n} ABSOLUTE)
          list(APPEND incs ${r})
          break()
        endif()
      endforeach()
    endif()
  endforeach()
  set_property(GLOBAL PROPERTY "_QF_COND_${file}" ${cond})
  set_property(GLOBAL PROPERTY "_QF_INCS_${file}" "${incs}")
  set_property(GLOBAL PROPERTY "_QF_DONE_${file}" TRUE)
endfunction()

function(_qarsen_flavour_dependent file out)
  get_filename_component(file ${file} ABSOLUTE)
  set(todo ${file})
  set(seen)
  while(todo)
    list(POP_FRONT todo f)
    if(f IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${f})
    _qarsen_file_facts(${f})
    get_property(cond GLOBAL PROPERTY "_QF_COND_${f}")
    if(cond)
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
    get_property(incs GLOBAL PROPERTY "_QF_INCS_${f}")
    list(APPEND todo ${incs})
  endwhile()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

# Splits a list of sources into those whose code differs between the
# flavours (OUT_DIFF) and the rest (OUT_SAME).
function(_qarsen_split_flavours out_diff out_same)
  set(d)
  set(s)
  foreach(f ${ARGN})
    _qarsen_flavour_dependent(${f} dep)
    if(dep)
      list(APPEND d ${f})
    else()
      list(APPEND s ${f})
    endif()
  endforeach()
  set(${out_diff} "${d}" PARENT_SCOPE)
  set(${out_same} "${s}" PARENT_SCOPE)
endfunction()

# With WEB, the sources whose code is the same in both flavours are compiled
# once (an object library shared by NAME and NAME_web); only the others are
# compiled a second time with QARSEN_WEB=1.
# The console's modules compile a batch of files per translation unit: they
# share most of their headers and templates, which are then parsed and
# generated once per batch (32 files cost a third less than four batches of
# 8).  A file whose file-local names (or X11's macros) clash with another's
# sets SKIP_UNITY_BUILD_INCLUSION in its module's CMakeLists.txt.
set(QARSEN_APP_UNITY_BATCH 32 CACHE STRING "Console module files per translation unit (0: all, 1: none)")
function(_qarsen_unity tgt)
  if(NOT QARSEN_APP_UNITY_BATCH EQUAL 1)
    set_target_properties(${tgt} PROPERTIES UNITY_BUILD ON
                          UNITY_BUILD_BATCH_SIZE ${QARSEN_APP_UNITY_BATCH})
    target_compile_options(${tgt} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
endfunction()

# Library files go in batches too (a third less compile time); a file whose
# file-local names meet another's sets SKIP_UNITY_BUILD_INCLUSION in its
# library's CMakeLists.txt.
set(QARSEN_LIB_UNITY_BATCH 32 CACHE STRING "Library files per translation unit (0: all, 1: none)")
function(_qarsen_lib_unity tgt)
  if(NOT QARSEN_LIB_UNITY_BATCH EQUAL 1)
    set_target_properties(${tgt} PROPERTIES UNITY_BUILD ON
                          UNITY_BUILD_BATCH_SIZE ${QARSEN_LIB_UNITY_BATCH})
    target_compile_options(${tgt} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
endfunction()

function(qarsen_library name)
  cmake_parse_arguments(A "WEB" "GROUP" "SOURCES;DEPS" ${ARGN})
  set(diff)
  set(same ${A_SOURCES})
  if(A_WEB AND NOT A_GROUP)
    _qarsen_split_flavours(diff same ${A_SOURCES})
  endif()
  set(shared)
  if(diff AND same)
    add_library(${name}_same OBJECT ${same})
    _qarsen_setup_target(${name}_same)
    _qarsen_lib_unity(${name}_same)
    target_link_libraries(${name}_same PUBLIC ${A_DEPS})
    set(shared $<TARGET_OBJECTS:${name}_same>)
    add_library(${name} STATIC ${diff} ${shared})
  else()
    add_library(${name} STATIC ${A_SOURCES})
  endif()
  _qarsen_setup_target(${name})
  target_link_libraries(${name} PUBLIC ${A_DEPS})
  if(A_GROUP STREQUAL "console")
    _qarsen_unity(${name})
  else()
    _qarsen_lib_unity(${name})
  endif()
  if(A_GROUP STREQUAL "web")
    target_compile_definitions(${name} PUBLIC QARSEN_WEB=1)
    set_property(GLOBAL APPEND PROPERTY QARSEN_WEB_LIBS ${name})
    return()
  endif()
  set_property(GLOBAL APPEND PROPERTY QARSEN_LIBS ${name})
  if(A_GROUP STREQUAL "console")
    return()
  endif()
  if(diff)
    add_library(${name}_web STATIC ${diff} ${shared})
    _qarsen_setup_target(${name}_web)
    _qarsen_lib_unity(${name}_web)
    target_compile_definitions(${name}_web PUBLIC QARSEN_WEB=1)
    target_link_libraries(${name}_web PUBLIC ${A_DEPS})
    set_property(GLOBAL APPEND PROPERTY QARSEN_WEB_LIBS ${name}_web)
  else()
    set_property(GLOBAL APPEND PROPERTY QARSEN_WEB_LIBS ${name})
  endif()
endfunction()

# qarsen_optimise_sanitized(NAME)
#   Compiles a library that the tests run hot (every model test declares,
#   sends and mounts whole schemas through it) optimised in the sanitized
#   build too: unoptimised there it was a large share of their time.  The
#   checks stay; only the code between them gets faster.
function(qarsen_optimise_sanitized name)
  if(QARSEN_SANITIZE)
    foreach(t ${name} ${name}_same ${name}_web ${name}_web_same)
      if(TARGET ${t})
        target_compile_options(${t} PRIVATE $<$<CONFIG:Debug>:-O1>)
      endif()
    endforeach()
  endif()
endfunction()

function(qarsen_executable tgt web)
  add_executable(${tgt} ${ARGN})
  # Every program links the whole library group: only the shared libraries
  # a program really calls (GTK for the console's modules alone) are loaded.
  target_link_options(${tgt} PRIVATE -Wl,--as-needed)
  if(QARSEN_SANITIZE)
    # The sanitizers' instrumented globals make several hundred thousand
    # relocations that a position-independent program applies at each
    # start: a third of the start of a stand-in VM process, which the
    # tests start hundreds of times (and the console, which they start too).
    target_link_options(${tgt} PRIVATE -no-pie)
  endif()
  _qarsen_program_sources(${tgt} "${web}")
endfunction()

# What a program's own files are compiled with, and the library group of its flavour.
function(_qarsen_program_sources tgt web)
  target_compile_options(${tgt} PRIVATE ${QARSEN_WARNINGS})
  target_include_directories(${tgt} PRIVATE ${QARSEN_INCLUDE_DIRS})
  if(web)
    target_compile_definitions(${tgt} PRIVATE QARSEN_WEB=1)
    target_link_libraries(${tgt} PRIVATE qarsen_all_web)
  else()
    target_link_libraries(${tgt} PRIVATE qarsen_all)
  endif()
endfunction()

# Test files of one binary are compiled in batches per translation unit:
# their instantiations of GoogleTest, the toolkit and the containers are then
# made once per batch, which halves the cost of building them with the
# sanitizers.  A batch of 32 costs a third less than four of 8 (some 1.5 GB
# for the console's tests).  A file whose file-local names clash with
# another's sets SKIP_UNITY_BUILD_INCLUSION.
set(QARSEN_TEST_UNITY_BATCH 32 CACHE STRING "Test files per translation unit (0: all, 1: none)")

# The compile options every test file gets beyond a program's, in one place:
# the shared precompiled headers of the tests are made with them.
function(_qarsen_test_options tgt)
  # Most programs get -pthread (it defines _REENTRANT) from GLib's flags;
  # the shared header is valid only where every one has it.
  target_compile_options(${tgt} PRIVATE -pthread)
  if(QARSEN_SANITIZE)
    # The dynamic-type check tripled the cost of compiling the test files,
    # and the alignment and null checks of every access made up a third of
    # what was left; they stay on in the code the tests drive.  So do the
    # redzones round every local variable, a fifth of what was left again:
    # the tests' own heap accesses are still checked.
    target_compile_options(${tgt} PRIVATE -fno-sanitize=vptr,alignment,null --param=asan-stack=0)
  endif()
  if(NOT QARSEN_TEST_UNITY_BATCH EQUAL 1)
    # A fixture in an anonymous namespace is fine in an included file too.
    target_compile_options(${tgt} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
endfunction()

# GoogleTest's headers and the common standard ones, precompiled once for
# every test program: parsing them cost some two seconds per test batch.
# The toolkit's test programs get <gtkmm.h> in the same header
# (qarsen_gtk_target).  Position-independent as the programs are (-fPIE),
# which GCC wants the header made with too.
set(QARSEN_TEST_PCH_HEADERS <gtest/gtest.h> <gmock/gmock.h> <functional> <map> <memory> <string>
    <vector>)
function(_qarsen_test_pch name)
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/${name}.cc CONTENT "")
  add_library(${name} OBJECT ${CMAKE_BINARY_DIR}/${name}.cc)
  _qarsen_setup_target(${name})
  _qarsen_test_options(${name})
  target_link_libraries(${name} PUBLIC GTest::gmock GTest::gtest ${ARGN})
endfunction()

# The web module's programs outside the HTTP server log through this
# stand-in of the server's error log, compiled once for all of them.
function(_qarsen_web_server_log tgt)
  if(NOT TARGET qarsen_web_server_log)
    add_library(qarsen_web_server_log OBJECT ${CMAKE_SOURCE_DIR}/tests/support/webServerLog.cc)
    _qarsen_setup_target(qarsen_web_server_log)
    target_compile_definitions(qarsen_web_server_log PRIVATE QARSEN_WEB=1)
  endif()
  target_sources(${tgt} PRIVATE $<TARGET_OBJECTS:qarsen_web_server_log>)
endfunction()

function(qarsen_test name)
  if(NOT QARSEN_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "WEB" "" "SOURCES;DEPS" ${ARGN})
  qarsen_executable(${name} "${A_WEB}" ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gmock GTest::gtest_main)
  if(A_WEB)
    _qarsen_web_server_log(${name})
  endif()
  set_target_properties(${name} PROPERTIES QARSEN_TEST TRUE)
  if(NOT TARGET qarsen_test_pch)
    _qarsen_test_pch(qarsen_test_pch)
    set_target_properties(qarsen_test_pch PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_compile_options(qarsen_test_pch PRIVATE -fPIE)
    target_precompile_headers(qarsen_test_pch PRIVATE ${QARSEN_TEST_PCH_HEADERS})
  endif()
  target_precompile_headers(${name} REUSE_FROM qarsen_test_pch)
  _qarsen_test_options(${name})
  # Every test is a process of its own: a position-dependent binary starts
  # without its hundreds of thousands of sanitizer relocations.
  target_link_options(${name} PRIVATE -no-pie)
  # Tests start their python fixtures through the interpreter found below,
  # not the first python3 on the path: a version manager's shim there costs
  # a second per start.
  target_compile_definitions(${name} PRIVATE QARSEN_TEST_PYTHON="${QARSEN_PYTHON}")
  if(QARSEN_SANITIZE)
    # Compiled once for every test program (position-independent, so it
    # links into the toolkit's tests as into the others).
    if(NOT TARGET qarsen_death_test_child)
      add_library(qarsen_death_test_child OBJECT ${CMAKE_SOURCE_DIR}/tests/support/deathTestChild.cc)
      _qarsen_setup_target(qarsen_death_test_child)
      _qarsen_test_options(qarsen_death_test_child)
      target_link_libraries(qarsen_death_test_child PRIVATE GTest::gtest)
    endif()
    target_sources(${name} PRIVATE $<TARGET_OBJECTS:qarsen_death_test_child>)
  endif()
  if(NOT QARSEN_TEST_UNITY_BATCH EQUAL 1)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON
                          UNITY_BUILD_BATCH_SIZE ${QARSEN_TEST_UNITY_BATCH})
  endif()
  _qarsen_shard_tests(${name})
endfunction()

# Registers a test binary's tests with ctest, each by its name, run a batch
# per process by cmake/gtestShards.py (its comment says how).  The list is
# made at ctest time, when the binary is newer than it.  A binary's
# QARSEN_SOLO property is a regular expression of tests that need a process
# of their own; QARSEN_OWN_DISPLAY one of tests that work the real pointer,
# each run alone on a private X server; QARSEN_UI marks a toolkit binary,
# whose tests cost more.
# The system's own first: a shim in front of it costs a start per shard.
find_program(QARSEN_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
find_program(QARSEN_PYTHON python3 REQUIRED)
# Batches of up to 32 start a third fewer processes than of 16 and cost the
# console's tests a seventh less CPU; a batch still breaks at a suite's end
# once it holds half that.
set(QARSEN_SHARD_SIZE 32 CACHE STRING "Tests a test process runs at most")
function(_qarsen_shard_tests name)
  set(results ${CMAKE_BINARY_DIR}/Testing/shards/${name})
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}_shards.cmake)
  set(list ${CMAKE_CURRENT_BINARY_DIR}/${name}_list.cmake)
  set(bin "$<TARGET_FILE:${name}>")
  set(weight "$<IF:$<BOOL:$<TARGET_PROPERTY:${name},QARSEN_UI>>,4,1>")
  set(solo "$<TARGET_PROPERTY:${name},QARSEN_SOLO>")
  set(own "$<TARGET_PROPERTY:${name},QARSEN_OWN_DISPLAY>")
  file(GENERATE OUTPUT ${script} CONTENT
"if(NOT EXISTS [==[${list}]==] OR [==[${bin}]==] IS_NEWER_THAN [==[${list}]==]
   OR [==[${script}]==] IS_NEWER_THAN [==[${list}]==])
  execute_process(COMMAND [==[${QARSEN_PYTHON}]==] [==[${CMAKE_SOURCE_DIR}/cmake/gtestShards.py]==] discover
                  --binary [==[${bin}]==] --prefix [==[${name}.]==] --out [==[${list}]==]
                  --results [==[${results}]==] --checker [==[${CMAKE_SOURCE_DIR}/cmake/gtestCheck.sh]==]
                  --size ${QARSEN_SHARD_SIZE} --weight ${weight} --solo [==[${solo}]==]
                  --own-display [==[${own}]==]
                  --env [==[QARSEN_TEST_BINDIR=${CMAKE_BINARY_DIR}]==]
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    file(REMOVE [==[${list}]==])
    file(WRITE [==[${list}.err]==] \"\${out}\")
    add_test([==[${name}.ListingTheTests]==] /bin/sh -c [==[cat \"$0\"; exit 1]==] [==[${list}.err]==])
    return()
  endif()
endif()
include([==[${list}]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()

# Benchmarks are judged in an optimised build; the tests run each program
# once in its smoke mode (bench/benchUtil.h), so one that no longer runs
# fails them.
function(qarsen_bench name)
  cmake_parse_arguments(A "WEB" "" "SOURCES;DEPS" ${ARGN})
  qarsen_executable(${name} "${A_WEB}" ${A_SOURCES})
  if(A_WEB)
    _qarsen_web_server_log(${name})
  endif()
  target_link_libraries(${name} PRIVATE ${A_DEPS} benchmark::benchmark)
  set_target_properties(${name} PROPERTIES QARSEN_BENCH TRUE)
  if(QARSEN_SANITIZE)
    # Without the libraries' line tables the links take a third less time;
    # a failing smoke run's report still names its functions.
    target_link_options(${name} PRIVATE -Wl,--strip-debug)
  endif()
  qarsen_bench_smoke(${name})
endfunction()

# A benchmark program's smoke run; 77 is its exit without a display.
function(qarsen_bench_smoke name)
  set_property(GLOBAL APPEND PROPERTY QARSEN_BENCHES ${name})
  if(QARSEN_TESTS)
    add_test(NAME ${name}.Smoke COMMAND ${name})
    set_tests_properties(${name}.Smoke PROPERTIES ENVIRONMENT QARSEN_BENCH_SMOKE=1
                         SKIP_RETURN_CODE 77 TIMEOUT 120)
  endif()
endfunction()

# The sanitized build's benchmark programs compile their own code without
# the sanitizers (qarsen_finish), against these headers precompiled with the
# same options: the benchmark library's and the common standard ones, and
# for the toolkit's programs <gtkmm.h> as well.  Position-dependent or not as
# the programs are (-fPIE, or -fPIC for the toolkit's), which GCC wants the
# header made with too.
set(QARSEN_BENCH_PCH_HEADERS <benchmark/benchmark.h> <map> <memory> <sstream> <string> <vector>)
function(_qarsen_bench_pch name pic)
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/${name}.cc CONTENT "")
  add_library(${name} OBJECT ${CMAKE_BINARY_DIR}/${name}.cc)
  _qarsen_setup_target(${name})
  target_compile_options(${name} PRIVATE -fno-sanitize=all -g0 -pthread ${pic})
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_link_libraries(${name} PUBLIC benchmark::benchmark ${ARGN})
endfunction()

# The libraries are built with the fuzzer's coverage (top level); the target
# links the fuzzer's runtime and main.
function(qarsen_fuzz name)
  cmake_parse_arguments(A "WEB" "SOURCE;SETUP" "" ${ARGN})
  if(NOT A_SOURCE)
    set(A_SOURCE ${name}.cc)
  endif()
  if(A_SETUP)
    add_executable(fuzz_${name} ${CMAKE_CURRENT_SOURCE_DIR}/${A_SOURCE})
    target_compile_options(fuzz_${name} PRIVATE ${QARSEN_WARNINGS})
    target_link_libraries(fuzz_${name} PRIVATE ${A_SETUP} setupMemSys)
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    return()
  endif()
  qarsen_executable(fuzz_${name} "${A_WEB}" ${CMAKE_CURRENT_SOURCE_DIR}/${A_SOURCE})
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  if(A_WEB)
    _qarsen_web_server_log(fuzz_${name})
  endif()
endfunction()

# Called once at the end of the top level, when every library is known.
function(qarsen_finish)
  get_property(benches GLOBAL PROPERTY QARSEN_BENCHES)
  if(QARSEN_SANITIZE AND benches)
    # The sanitized build only smoke-runs the benchmarks (they are judged
    # on an optimised build): their own code goes uninstrumented, the
    # libraries they drive keep the sanitizers.
    _qarsen_bench_pch(qarsen_bench_pch -fPIE)
    target_precompile_headers(qarsen_bench_pch PRIVATE ${QARSEN_BENCH_PCH_HEADERS})
    foreach(b ${benches})
      # -pthread where a program's libraries do not give it: the shared
      # header is valid only where every program has it.
      target_compile_options(${b} PRIVATE -fno-sanitize=all -g0 -pthread)
      get_target_property(ui ${b} QARSEN_UI)
      get_target_property(made ${b} QARSEN_BENCH)
      if(NOT made)
        # A program of its own making (qarsen_bench_smoke alone): no shared header.
      elseif(ui)
        if(NOT TARGET qarsen_bench_gtkmm_pch)
          _qarsen_bench_pch(qarsen_bench_gtkmm_pch -fPIC PkgConfig::GTKMM PkgConfig::GTK PkgConfig::X11
                            PkgConfig::GMODULE)
          target_precompile_headers(qarsen_bench_gtkmm_pch PRIVATE <gtkmm.h> ${QARSEN_BENCH_PCH_HEADERS})
        endif()
        target_precompile_headers(${b} REUSE_FROM qarsen_bench_gtkmm_pch)
      else()
        target_precompile_headers(${b} REUSE_FROM qarsen_bench_pch)
      endif()
    endforeach()
  endif()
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

# qarsen_module(NAME [WEB] [GROUP g] [DEPS sys...] [TEST_DEPS ...] [WEB_TESTS f.cc...])
#   A library directory: every *.cc beside this CMakeLists.txt is the library,
#   every tests/*.cc the test binary NAME_tests; with WEB, NAME_web_tests
#   holds the tests that differ between the flavours and WEB_TESTS.
function(qarsen_module name)
  cmake_parse_arguments(A "WEB" "GROUP" "DEPS;TEST_DEPS;WEB_TESTS" ${ARGN})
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
    set(_wt)
    if(A_GROUP STREQUAL "web")
      set(_wt ${_tst})
    elseif(A_WEB)
      # The web flavour's binary holds the tests whose code differs between
      # the flavours, and those WEB_TESTS names because they drive code that
      # differs; the rest would run the same objects a second time.
      _qarsen_split_flavours(_wt _same ${_tst})
      foreach(_f ${A_WEB_TESTS})
        list(APPEND _wt ${CMAKE_CURRENT_SOURCE_DIR}/tests/${_f})
      endforeach()
      list(REMOVE_DUPLICATES _wt)
    endif()
    if(_wt)
      qarsen_test(${name}_web_tests SOURCES ${_wt} DEPS ${A_TEST_DEPS} WEB)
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

# Also runs a module's test binary whole, in one process, where each test
# meets what the others left behind (the shard runner's batches of a few
# hide it); for binaries whose whole run takes seconds.
function(qarsen_whole_binary_test name)
  if(TARGET ${name}_tests)
    add_test(NAME ${name}_tests.WholeBinary COMMAND ${name}_tests)
    set_tests_properties(${name}_tests.WholeBinary PROPERTIES
                         ENVIRONMENT QARSEN_TEST_BINDIR=${CMAKE_BINARY_DIR})
  endif()
endfunction()

# qarsen_gtk_target(TARGET)
#   A module on the toolkit: gtkmm, GTK and libX11, and the one precompiled
#   <gtkmm.h> every such target shares (it costs seconds per file otherwise).
function(qarsen_gtk_target tgt)
  if(NOT TARGET qarsen_gtkmm_pch)
    # Rewritten only when its text changes, so a re-configure (as each
    # scripts/run does) does not rebuild the shared header.
    file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/qarsen_gtkmm_pch.cc CONTENT "")
    add_library(qarsen_gtkmm_pch OBJECT ${CMAKE_BINARY_DIR}/qarsen_gtkmm_pch.cc)
    _qarsen_setup_target(qarsen_gtkmm_pch)
    target_link_libraries(qarsen_gtkmm_pch PUBLIC PkgConfig::GTKMM PkgConfig::GTK PkgConfig::X11 PkgConfig::GMODULE)
    target_precompile_headers(qarsen_gtkmm_pch PRIVATE <gtkmm.h>)
  endif()
  target_link_libraries(${tgt} PUBLIC PkgConfig::GTKMM PkgConfig::GTK PkgConfig::X11 PkgConfig::GMODULE)
  get_target_property(_type ${tgt} TYPE)
  get_target_property(_compileOnly ${tgt} QARSEN_COMPILE_ONLY)
  if(_type STREQUAL "EXECUTABLE" OR _compileOnly)
    set_target_properties(${tgt} PROPERTIES QARSEN_UI TRUE)
    # The UI tests keep their windows' contents apart (uiTest.h).
    target_link_libraries(${tgt} PRIVATE PkgConfig::XCOMPOSITE)
    # The shared header was made with -fPIC; GCC refuses it under -fPIE.
    # PIC objects link into a PIE (or a -no-pie test) all the same.
    set_target_properties(${tgt} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_compile_options(${tgt} PRIVATE -fPIC)
    if(QARSEN_SANITIZE AND NOT _compileOnly)
      # Lets the leak checker run with its fast stacks (see the file);
      # compiled once for every such program.
      if(NOT TARGET qarsen_leak_hooks)
        add_library(qarsen_leak_hooks OBJECT ${CMAKE_SOURCE_DIR}/apps/lib/lui/sanitizer/leakHooks.cc)
        _qarsen_setup_target(qarsen_leak_hooks)
        target_link_libraries(qarsen_leak_hooks PRIVATE PkgConfig::GTKMM PkgConfig::GTK)
      endif()
      target_sources(${tgt} PRIVATE $<TARGET_OBJECTS:qarsen_leak_hooks>)
      target_link_libraries(${tgt} PRIVATE ${CMAKE_DL_LIBS})
    endif()
  endif()
  get_target_property(_test ${tgt} QARSEN_TEST)
  get_target_property(_bench ${tgt} QARSEN_BENCH)
  if(_bench AND QARSEN_SANITIZE)
    # Its own precompiled header is chosen in qarsen_finish.
  elseif(_test)
    if(NOT TARGET qarsen_gtkmm_test_pch)
      _qarsen_test_pch(qarsen_gtkmm_test_pch PkgConfig::GTKMM PkgConfig::GTK PkgConfig::X11
                       PkgConfig::GMODULE)
      set_target_properties(qarsen_gtkmm_test_pch PROPERTIES POSITION_INDEPENDENT_CODE OFF)
      target_compile_options(qarsen_gtkmm_test_pch PRIVATE -fPIC)
      target_precompile_headers(qarsen_gtkmm_test_pch PRIVATE <gtkmm.h> ${QARSEN_TEST_PCH_HEADERS})
    endif()
    set_target_properties(${tgt} PROPERTIES PRECOMPILE_HEADERS_REUSE_FROM qarsen_gtkmm_test_pch)
    add_dependencies(${tgt} qarsen_gtkmm_test_pch)
  else()
    target_precompile_headers(${tgt} REUSE_FROM qarsen_gtkmm_pch)
  endif()
endfunction()

# qarsen_lookup_order(TARGET)
#   At each start the dynamic loader looks up every symbol the loaded
#   objects bind to in the order they were loaded, the program first, then
#   its direct libraries, then theirs.  A program on the toolkit loads some
#   sixty; naming the ones most lookups end in first, as direct libraries,
#   cuts the loader's share of the console's start by a fifth.  Only the
#   sonames this system has are named.  Not in sanitized builds: their
#   runtime must be the first library loaded.
set(QARSEN_LOOKUP_ORDER
    libgtkmm-2.4.so.1 libgtk-x11-2.0.so.0 libgiomm-2.4.so.1 libstdc++.so.6 libglib-2.0.so.0
    libc.so.6 libgio-2.0.so.0 libglibmm-2.4.so.1 libatkmm-1.6.so.1 libgobject-2.0.so.0
    libgdk-x11-2.0.so.0 libpango-1.0.so.0 libgdkmm-2.4.so.1 libcairo.so.2 libharfbuzz.so.0
    libpangomm-1.4.so.1 libcairomm-1.0.so.1 libX11.so.6 libmount.so.1 libpng16.so.16
    libatk-1.0.so.0 libfreetype.so.6 libsigc-2.0.so.0 libpixman-1.so.0 libjpeg.so.62
    libselinux.so.1 libfontconfig.so.1 libblkid.so.1 libgdk_pixbuf-2.0.so.0)
function(qarsen_lookup_order tgt)
  if(QARSEN_SANITIZE OR QARSEN_FUZZ)
    return()
  endif()
  set(found)
  foreach(so ${QARSEN_LOOKUP_ORDER})
    foreach(dir ${CMAKE_C_IMPLICIT_LINK_DIRECTORIES})
      if(EXISTS ${dir}/${so})
        list(APPEND found ${dir}/${so})
        break()
      endif()
    endforeach()
  endforeach()
  if(found)
    target_link_options(${tgt} BEFORE PRIVATE -Wl,--no-as-needed ${found} -Wl,--as-needed)
  endif()
endfunction()
