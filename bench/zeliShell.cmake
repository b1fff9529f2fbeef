# The console's shell: following the current tab, its 200th switch between
# two tabs against its first (needs a display and the drawn pixmaps).
if(TARGET luiPixmaps)
  qarsen_bench(bench_zeliShell SOURCES ${CMAKE_CURRENT_LIST_DIR}/zeliShell.cc)
  qarsen_gtk_target(bench_zeliShell)
  add_dependencies(bench_zeliShell luiPixmaps)
  target_compile_definitions(bench_zeliShell PRIVATE ZELI_BENCH_LIBDIR="${QARSEN_PIXMAP_LIBDIR}")
endif()
