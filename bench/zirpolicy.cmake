# Per-user security policy: access decision time with 200 known VMs against 10.
qarsen_bench(bench_zirpolicy SOURCES ${CMAKE_CURRENT_LIST_DIR}/zirpolicy.cc)
