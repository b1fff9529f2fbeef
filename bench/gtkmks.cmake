# The screen widget: windowSize/ updates through it against bare Tarn
# writes, and a first publication against a second one.
qarsen_bench(bench_gtkmks SOURCES ${CMAKE_CURRENT_LIST_DIR}/gtkmks.cc)
qarsen_gtk_target(bench_gtkmks)
