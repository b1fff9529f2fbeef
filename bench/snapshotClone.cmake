# Snapshot library: a full clone of a VM with a 256 MiB flat disk against
# cp of the same files (target: at least 0.8 of cp's speed).
qarsen_bench(bench_snapshotClone SOURCES ${CMAKE_CURRENT_LIST_DIR}/snapshotClone.cc)
