# Declaring the host-services provider's whole schema against declaring as
# many plain keys into an empty database.
qarsen_bench(bench_schema SOURCES ${CMAKE_CURRENT_LIST_DIR}/schema.cc)
