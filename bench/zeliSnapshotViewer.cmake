# The snapshot tree canvas: rebuilds, zoom, select all and delete with
# children by the size of the tree (needs a display and the drawn pixmaps).
if(TARGET luiPixmaps)
  qarsen_bench(bench_zeliSnapshotViewer SOURCES ${CMAKE_CURRENT_LIST_DIR}/zeliSnapshotViewer.cc)
  qarsen_gtk_target(bench_zeliSnapshotViewer)
  add_dependencies(bench_zeliSnapshotViewer luiPixmaps)
  target_compile_definitions(bench_zeliSnapshotViewer PRIVATE ZELI_BENCH_LIBDIR="${QARSEN_PIXMAP_LIBDIR}")
endif()
