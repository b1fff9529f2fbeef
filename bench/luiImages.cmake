# Image sources: a held image's Get against its first decode, and a sized
# cache hit against a fresh scale (needs a display and the drawn pixmaps).
if(TARGET luiPixmaps)
  qarsen_bench(bench_luiImages SOURCES ${CMAKE_CURRENT_LIST_DIR}/luiImages.cc)
  add_dependencies(bench_luiImages luiPixmaps)
  target_compile_definitions(bench_luiImages PRIVATE LUI_BENCH_LIBDIR="${QARSEN_PIXMAP_LIBDIR}")
endif()
