# The update check: the main loop's responsiveness while a download runs
# on its thread.
qarsen_bench(bench_cuiUpdate SOURCES ${CMAKE_CURRENT_LIST_DIR}/cuiUpdate.cc)
