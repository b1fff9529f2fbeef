# The editable configuration: loading a device list against the plain
# Tarn reads it is made of.
qarsen_bench(bench_cuiEdit SOURCES ${CMAKE_CURRENT_LIST_DIR}/cuiEdit.cc)
