# Buffers, Base64, escaping and CRC-32 against plain baselines.
qarsen_bench(bench_misc SOURCES ${CMAKE_CURRENT_LIST_DIR}/misc.cc DEPS ZLIB::ZLIB)
