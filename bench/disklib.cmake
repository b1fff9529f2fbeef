# Flat-extent reads through the extent table against direct AIO manager reads.
qarsen_bench(bench_disklib SOURCES ${CMAKE_CURRENT_LIST_DIR}/disklib.cc
             ${CMAKE_SOURCE_DIR}/lib/disklib/tests/linkDouble.cc)
