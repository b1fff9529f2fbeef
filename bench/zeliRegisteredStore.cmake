# A server's registered-VMs store: 100 changes of its inventory in one
# main-loop turn on 500 VMs against one rebuild (needs a display).
qarsen_bench(bench_zeliRegisteredStore SOURCES ${CMAKE_CURRENT_LIST_DIR}/zeliRegisteredStore.cc)
qarsen_gtk_target(bench_zeliRegisteredStore)
