# The legacy sparse checker on 10k and 100k allocated blocks (one sort per map).
qarsen_bench(bench_legacyChecker SOURCES ${CMAKE_CURRENT_LIST_DIR}/legacyChecker.cc)
