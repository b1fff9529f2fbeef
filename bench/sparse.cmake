# Sparse disks: writes against raw file writes, random reads against a flat
# disk, checked and no-I/O opens of 8 against 64 GiB.
qarsen_bench(bench_sparse SOURCES ${CMAKE_CURRENT_LIST_DIR}/sparse.cc)
