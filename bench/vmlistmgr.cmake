# Favourites loading: 1000 against 100 items, and against reading the same file.
qarsen_bench(bench_vmlistmgr SOURCES ${CMAKE_CURRENT_LIST_DIR}/vmlistmgr.cc)
