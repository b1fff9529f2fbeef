# The sparse checker on metadata-only extents against a sequential read of that metadata.
qarsen_bench(bench_sparsechk SOURCES ${CMAKE_CURRENT_LIST_DIR}/sparsechk.cc)
target_compile_definitions(bench_sparsechk PRIVATE
  SPARSE_FIXTURE="${CMAKE_SOURCE_DIR}/lib/disklib/tests/sparseFixture.py")
