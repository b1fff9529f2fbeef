# The VM message model: starting a message manager on pending entries
# against a plain walk of the same array.
qarsen_bench(bench_cuiMsg SOURCES ${CMAKE_CURRENT_LIST_DIR}/cuiMsg.cc)
