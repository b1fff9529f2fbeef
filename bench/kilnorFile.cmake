# Kilnor object files: open against a raw read, save against fwrite of the same bytes.
qarsen_bench(bench_kilnorFile SOURCES ${CMAKE_CURRENT_LIST_DIR}/kilnorFile.cc)
