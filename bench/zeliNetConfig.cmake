# The network editor's canvas: a style-change rebuild against drawing
# alone, by the number of networks (needs a display and the drawn pixmaps).
if(TARGET luiPixmaps)
  qarsen_bench(bench_zeliNetConfig SOURCES ${CMAKE_CURRENT_LIST_DIR}/zeliNetConfig.cc)
  qarsen_gtk_target(bench_zeliNetConfig)
  add_dependencies(bench_zeliNetConfig luiPixmaps)
  target_compile_definitions(bench_zeliNetConfig PRIVATE ZELI_BENCH_LIBDIR="${QARSEN_PIXMAP_LIBDIR}")
endif()
