# Encrypted data file: sequential write and read of 64 MiB against the same
# enciphering and MACs done by hand over FileIO, and against plain FileIO.
qarsen_bench(bench_encfile SOURCES ${CMAKE_CURRENT_LIST_DIR}/encfile.cc)
