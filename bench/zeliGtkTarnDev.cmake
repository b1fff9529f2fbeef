# Free device nodes of a VM: the page routines against one pass of the
# device entries into a used-node set, at 30 and 60 devices.
qarsen_bench(bench_zeliGtkTarnDev SOURCES ${CMAKE_CURRENT_LIST_DIR}/zeliGtkTarnDev.cc)
qarsen_gtk_target(bench_zeliGtkTarnDev)
