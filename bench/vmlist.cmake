# VM list reads: 1000 against 100 entries, and against loading the same file as a dictionary.
qarsen_bench(bench_vmlist SOURCES ${CMAKE_CURRENT_LIST_DIR}/vmlist.cc)
