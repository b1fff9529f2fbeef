# Tarn connections: a synchronous remote commit against a raw echo of the
# same bytes, and SUBSCRIBE cost per value as the subtree grows.
qarsen_bench(bench_tarncnx SOURCES ${CMAKE_CURRENT_LIST_DIR}/tarncnx.cc)
