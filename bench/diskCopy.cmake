# Disk copies: clone and combine of 100 MiB of data in 8 and 64 GiB disks
# (cost follows the data), and the clone space estimate (linear in tables).
qarsen_bench(bench_diskCopy SOURCES ${CMAKE_CURRENT_LIST_DIR}/diskCopy.cc)
