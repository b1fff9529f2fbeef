# A RYXfer call round trip against a raw ping-pong on the same socket pair.
qarsen_bench(bench_ipc SOURCES ${CMAKE_CURRENT_LIST_DIR}/ipc.cc DEPS PkgConfig::GLIB)
