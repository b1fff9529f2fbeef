# Team open with 10 and 100 member VMs; every member open scans the handle table.
qarsen_bench(bench_kilnorTeam SOURCES ${CMAKE_CURRENT_LIST_DIR}/kilnorTeam.cc)
