# The start-up sweep of stale log files against a plain readdir.
qarsen_bench(bench_luiLogSweep SOURCES ${CMAKE_CURRENT_LIST_DIR}/luiLogSweep.cc)
qarsen_gtk_target(bench_luiLogSweep)
