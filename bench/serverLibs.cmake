# The web module's server-only library code: the integer and pointer trees
# against std::multimap, and publishing a statistics counter.
qarsen_bench(bench_treeKeys WEB SOURCES ${CMAKE_CURRENT_LIST_DIR}/treeKeys.cc)
qarsen_bench(bench_tarnStats WEB SOURCES ${CMAKE_CURRENT_LIST_DIR}/tarnStats.cc)
