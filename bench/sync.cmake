# Hash tables against std::unordered_map; poll-layer registration cost.
qarsen_bench(bench_hash SOURCES ${CMAKE_CURRENT_LIST_DIR}/hash.cc)
qarsen_bench(bench_poll SOURCES ${CMAKE_CURRENT_LIST_DIR}/poll.cc DEPS PkgConfig::GLIB)
