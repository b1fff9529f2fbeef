# The console's team object and tab: the Remove menu's rebuild by the
# number of members and segments, and tab switches between a team and a VM
# (needs a display).
qarsen_bench(bench_zeliTeam SOURCES ${CMAKE_CURRENT_LIST_DIR}/zeliTeam.cc)
qarsen_gtk_target(bench_zeliTeam)
