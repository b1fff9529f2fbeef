# Snapshot consolidation: one run holding 8 MiB against one holding 64 MiB
# of written grains on disks of equal capacity; the cost follows the data
# written, so about eight times.
qarsen_bench(bench_snapshotConsolidate SOURCES ${CMAKE_CURRENT_LIST_DIR}/snapshotConsolidate.cc)
