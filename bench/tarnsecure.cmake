# Reads through the standard security policy against the same reads unchecked.
qarsen_bench(bench_tarnsecure SOURCES ${CMAKE_CURRENT_LIST_DIR}/tarnsecure.cc)
