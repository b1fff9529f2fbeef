# Block-list offset lookups over a small and a large map.
qarsen_bench(bench_blockList SOURCES ${CMAKE_CURRENT_LIST_DIR}/blockList.cc)
