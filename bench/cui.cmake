# The model: guest-OS lookups against the plain Tarn calls they make, and
# host path normalisation at two lengths.
qarsen_bench(bench_cui SOURCES ${CMAKE_CURRENT_LIST_DIR}/cui.cc)
