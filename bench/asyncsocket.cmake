# Asynchronous socket throughput for 1 MB on loopback against plain blocking sockets.
qarsen_bench(bench_asyncsocket SOURCES ${CMAKE_CURRENT_LIST_DIR}/asyncsocket.cc DEPS PkgConfig::GLIB)
