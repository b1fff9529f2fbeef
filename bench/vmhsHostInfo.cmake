# Host information from fixtures: 8 against 256 CPU cores.
qarsen_bench(bench_vmhsHostInfo SOURCES ${CMAKE_CURRENT_LIST_DIR}/vmhsHostInfo.cc)
