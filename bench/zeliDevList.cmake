# The VM summary's live device list: a burst of 100 connection-state
# changes in one commit against a single change, each ended when the main
# loop is idle again; coalesced into one rebuild, at most 2x (needs a
# display).
qarsen_bench(bench_zeliDevList SOURCES ${CMAKE_CURRENT_LIST_DIR}/zeliDevList.cc)
qarsen_gtk_target(bench_zeliDevList)
