# Snapshot library: the disk-tree build of a VM whose 20 and 200 snapshots
# form one chain, and the reading of descriptors with 50 and 500 snapshots;
# both linear, so ten times the snapshots cost about ten times the time.
qarsen_bench(bench_snapshotTree SOURCES ${CMAKE_CURRENT_LIST_DIR}/snapshotTree.cc)
