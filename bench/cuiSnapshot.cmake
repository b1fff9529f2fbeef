# The snapshot tree layout: trees ten times larger against their baselines.
qarsen_bench(bench_cuiSnapshot SOURCES ${CMAKE_CURRENT_LIST_DIR}/cuiSnapshot.cc)
