# Fixed and dynamic image reads through their extent tables against direct AIO manager reads.
qarsen_bench(bench_vhd SOURCES ${CMAKE_CURRENT_LIST_DIR}/vhd.cc
             ${CMAKE_SOURCE_DIR}/lib/disklib/tests/linkDouble.cc)
