# AIO managers: "Simple" transfers against a raw positioned-I/O loop.
qarsen_bench(bench_aiomgr SOURCES ${CMAKE_CURRENT_LIST_DIR}/aiomgr.cc)
