# Log lines against bare writes; pending messages against snprintf.
qarsen_bench(bench_logmsg SOURCES ${CMAKE_CURRENT_LIST_DIR}/logmsg.cc)
