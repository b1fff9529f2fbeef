# The disk data cache: cached re-reads against no cache, and sequential reads with read-ahead.
qarsen_bench(bench_dataCache SOURCES ${CMAKE_CURRENT_LIST_DIR}/dataCache.cc)
