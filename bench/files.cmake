# Dictionaries and vectored file I/O against plain baselines.
qarsen_bench(bench_files SOURCES ${CMAKE_CURRENT_LIST_DIR}/files.cc)
