# The server file browser: a listing's rows against the same rows appended
# to a bare list store, and 10k entries against 1k (needs a display).
if(TARGET luiPixmaps)
  qarsen_bench(bench_zeliServerFiles SOURCES ${CMAKE_CURRENT_LIST_DIR}/zeliServerFiles.cc)
  qarsen_gtk_target(bench_zeliServerFiles)
  add_dependencies(bench_zeliServerFiles luiPixmaps)
  target_compile_definitions(bench_zeliServerFiles PRIVATE ZELI_BENCH_LIBDIR="${QARSEN_PIXMAP_LIBDIR}")
endif()
