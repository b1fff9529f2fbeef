# The preferences: a getter against the raw proxy read it makes.
qarsen_bench(bench_cuiPrefs SOURCES ${CMAKE_CURRENT_LIST_DIR}/cuiPrefs.cc)
