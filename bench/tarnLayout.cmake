# The object client of Tarn: change dispatch to slots against a raw callback,
# the command round trip through the RPC manager against the plain calls,
# and tarn::Value to int against strtol.
qarsen_bench(bench_tarnLayout SOURCES ${CMAKE_CURRENT_LIST_DIR}/tarnLayout.cc)
