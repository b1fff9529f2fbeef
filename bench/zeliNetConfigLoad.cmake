# The network editor selecting another network (every device frame
# loaded) against setting the same widget values directly (needs a
# display and the drawn pixmaps).
if(TARGET luiPixmaps)
  qarsen_bench(bench_zeliNetConfigLoad SOURCES ${CMAKE_CURRENT_LIST_DIR}/zeliNetConfigLoad.cc)
  qarsen_gtk_target(bench_zeliNetConfigLoad)
  add_dependencies(bench_zeliNetConfigLoad luiPixmaps)
  target_compile_definitions(bench_zeliNetConfigLoad PRIVATE ZELI_BENCH_LIBDIR="${QARSEN_PIXMAP_LIBDIR}")
endif()
