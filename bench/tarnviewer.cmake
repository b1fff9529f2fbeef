# The Tarn tree viewer's fill against a plain walk of the same tree, and
# one wide array at two sizes (needs a display).
qarsen_bench(bench_tarnviewer SOURCES ${CMAKE_CURRENT_LIST_DIR}/tarnviewer.cc)
qarsen_gtk_target(bench_tarnviewer)
target_compile_options(bench_tarnviewer PRIVATE -Wno-deprecated-declarations)
