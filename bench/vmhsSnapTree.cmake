# Snapshot tree publication: a 500-snapshot tree record published into a VM's
# tree against raw sets of the same values, and 5000 against 500 snapshots.
qarsen_bench(bench_vmhsSnapTree SOURCES ${CMAKE_CURRENT_LIST_DIR}/vmhsSnapTree.cc)
