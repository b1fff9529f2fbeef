# Handle create + release against malloc + free of a record, 100 to 100 000 live handles.
qarsen_bench(bench_kilnorHandle SOURCES ${CMAKE_CURRENT_LIST_DIR}/kilnorHandle.cc)
