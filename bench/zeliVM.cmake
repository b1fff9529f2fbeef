# The console's VM view object: its action update against one model read,
# with 1 and 50 VMs open, and its device menus' rebuilds by the number of
# devices (needs a display).
qarsen_bench(bench_zeliVM SOURCES ${CMAKE_CURRENT_LIST_DIR}/zeliVM.cc)
qarsen_gtk_target(bench_zeliVM)
