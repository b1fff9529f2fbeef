# The team settings' adapter table: a rebuild against appending the same
# rows to a plain list store, by the number of member VMs (needs a display).
qarsen_bench(bench_zeliTeamTable SOURCES ${CMAKE_CURRENT_LIST_DIR}/zeliTeamTable.cc)
qarsen_gtk_target(bench_zeliTeamTable)
