# The oru XML loader and writer and its string map, against plain reads,
# libxml2, fwrite and std::unordered_map.
pkg_check_modules(LIBXML2 QUIET IMPORTED_TARGET libxml-2.0)
if(LIBXML2_FOUND)
  qarsen_bench(bench_objutil SOURCES ${CMAKE_CURRENT_LIST_DIR}/objutil.cc DEPS PkgConfig::LIBXML2)
  target_compile_definitions(bench_objutil PRIVATE ORU_BENCH_LIBXML2=1)
else()
  qarsen_bench(bench_objutil SOURCES ${CMAKE_CURRENT_LIST_DIR}/objutil.cc)
endif()
