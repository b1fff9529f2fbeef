# The web module's database: Set/Get on the shared-memory map against the
# same loop on a database on the process heap.
qarsen_bench(bench_mmdb WEB SOURCES ${CMAKE_CURRENT_LIST_DIR}/mmdb.cc)
