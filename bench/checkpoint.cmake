# Checkpoint dumper: a compressed 64 MiB save against compress2 at the same
# level, and reverse-order reads of 1k against 10k items.
qarsen_bench(bench_checkpoint SOURCES ${CMAKE_CURRENT_LIST_DIR}/checkpoint.cc DEPS ZLIB::ZLIB)
